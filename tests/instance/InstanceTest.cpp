// One instance per user across processes: the test process (or a peer process)
// registers, other processes find it, raise it and send it commands.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/Instance.h"
#include "platform/ui/Renderer.h"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;
constexpr auto kWait = std::chrono::seconds(20);
const wchar_t kClass[] = L"Dialog";
const wchar_t kTitle[] = L"Quillora Test";

struct Peer {
  pid_t pid = -1;
  int input = -1;   // the peer's standard input
  int output = -1;  // the peer's standard output
};

Peer Spawn(const std::vector<std::string>& args) {
  int in[2];
  int out[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> all = {QUILLORA_INSTANCE_PEER};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Peer peer;
  EXPECT_EQ(posix_spawn(&peer.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  peer.input = in[1];
  peer.output = out[0];
  return peer;
}

int Wait(Peer& peer) {
  if (peer.input >= 0) close(peer.input);
  if (peer.output >= 0) close(peer.output);
  peer.input = peer.output = -1;
  int status = 0;
  if (waitpid(peer.pid, &status, 0) != peer.pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunPeer(const std::vector<std::string>& args) {
  Peer peer = Spawn(args);
  return Wait(peer);
}

// The peer's first line (it writes one and flushes).
std::string Line(const Peer& peer) {
  std::string line;
  char c;
  while (read(peer.output, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillora-instance-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    SetInstanceTimeout(5000);
  }
  void TearDown() override {
    UnregisterInstanceWindow();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::vector<fs::path> Sockets() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(root + "/quillora")) {
      if (e.is_socket()) found.push_back(e.path());
    }
    return found;
  }
  std::string root;
};

// The dialog of the first instance: registers when it is made and records
// what reaches its procedure.
struct FirstInstance {
  std::mutex mutex;
  std::condition_variable changed;
  HWND window = nullptr;
  std::optional<InstanceResult> registered;
  int activations = 0;
  std::vector<int> commands;

  static INT_PTR Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    FirstInstance* self = current;
    std::lock_guard lock(self->mutex);
    switch (message) {
      case WM_INITDIALOG:
        self->window = dialog;
        self->registered = RegisterInstanceWindow(dialog, kClass, kTitle);
        break;
      case WM_ACTIVATE:
        if (LoWord(wparam) != WA_INACTIVE) ++self->activations;
        break;
      case WM_COMMAND:
        self->commands.push_back(static_cast<int>(LoWord(wparam)));
        if (LoWord(wparam) == 104) EndDialog(dialog, 0);
        break;
      default: return FALSE;
    }
    self->changed.notify_all();
    return TRUE;
  }
  template <typename Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWait, predicate);
  }
  static inline FirstInstance* current = nullptr;
};

TEST_F(Instance, SecondProcessFindsRaisesAndCommandsTheFirst) {
  FirstInstance first;
  FirstInstance::current = &first;
  DialogTemplate dialog{100, 100, L"", 8, 0, kTitle, {}};
  INT_PTR result = -2;
  std::thread ui([&] {
    result = DialogBoxIndirectParamW(nullptr, &dialog, nullptr, &FirstInstance::Procedure, 0);
  });
  ASSERT_TRUE(first.WaitFor([&] { return first.registered.has_value(); }));
  ASSERT_EQ(first.registered->status, InstanceStatus::Listening) << first.registered->error;
  ASSERT_TRUE(first.WaitFor([&] { return first.activations == 1; }));
  ShowWindow(first.window, SW_HIDE);

  // Only the same class and title are found.
  EXPECT_EQ(RunPeer({"find", "Dialog", "Another Title"}), 2);
  EXPECT_EQ(RunPeer({"find", "Other", "Quillora Test"}), 2);
  // A second start shows the hidden dialog and activates it on its own thread.
  EXPECT_EQ(RunPeer({"find", "Dialog", "Quillora Test"}), 0);
  EXPECT_TRUE(first.WaitFor([&] { return first.activations == 2; }));
  EXPECT_TRUE(IsWindowVisible(first.window));
  // This process finds its own window through the socket too.
  HWND remote = FindWindowW(kClass, kTitle);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(FindWindowW(kClass, kTitle), remote);
  EXPECT_TRUE(SetForegroundWindow(remote));
  EXPECT_TRUE(first.WaitFor([&] { return first.activations == 3; }));

  // A command reaches the dialog; "Shutdown" (104) ends it.
  EXPECT_EQ(RunPeer({"command", "Dialog", "Quillora Test", "40004"}), 0);
  // Another user is not answered even where it reaches the socket; the same
  // request from this user is.
  ASSERT_EQ(Sockets().size(), 1u);
  const std::string socket = Sockets()[0].string();
  EXPECT_EQ(RunPeer({"raw", socket, "Dialog", "Quillora Test", "40007"}), 0);
  if (geteuid() == 0) {
    EXPECT_EQ(RunPeer({"raw", socket, "Dialog", "Quillora Test", "40004", "foreign"}), 1);
  }
  EXPECT_EQ(RunPeer({"command", "Dialog", "Quillora Test", "104"}), 0);
  ui.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(first.commands, (std::vector<int>{40004, 40007, 104}));
  // Still listening, but the dialog is gone: nothing is found or commanded.
  EXPECT_EQ(RunPeer({"find", "Dialog", "Quillora Test"}), 2);
  EXPECT_EQ(RunPeer({"command", "Dialog", "Quillora Test", "104"}), 1);
  EXPECT_FALSE(SetForegroundWindow(remote));
  UnregisterInstanceWindow();
  EXPECT_TRUE(Sockets().empty());
  FirstInstance::current = nullptr;
}

// A client of the socket at `path` from this process, connected without
// waiting; -1 when it could not connect. `bytes` are sent at once.
int Client(const std::string& path, const std::string& bytes) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  if (!bytes.empty()) {
    EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  return fd;
}

// The command request as the layer writes it (see InstancePeer.cpp).
std::string CommandRequest(const std::string& className, const std::string& title, int command) {
  std::string request = "QIN1C";
  const auto c = static_cast<uint32_t>(command);
  for (int i = 0; i < 4; ++i) request.push_back(static_cast<char>((c >> (8 * i)) & 0xFF));
  for (size_t n : {className.size(), title.size()}) {
    request.push_back(static_cast<char>(n & 0xFF));
    request.push_back(static_cast<char>(n >> 8));
  }
  return request + className + title;
}

// The one-byte answer on `fd` (bounded), or 0 when none came.
char Answer(int fd) {
  pollfd p{fd, POLLIN, 0};
  char answer = 0;
  if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) == 1 &&
      recv(fd, &answer, 1, 0) != 1) {
    answer = 0;
  }
  return answer;
}

// The first instance's dialog, run on a thread of its own until Shutdown (104).
class RunningDialog {
 public:
  explicit RunningDialog(FirstInstance& shown) : first(shown) {
    FirstInstance::current = &first;
    ui = std::thread([this] {
      DialogTemplate dialog{100, 100, L"", 8, 0, kTitle, {}};
      DialogBoxIndirectParamW(nullptr, &dialog, nullptr, &FirstInstance::Procedure, 0);
    });
  }
  ~RunningDialog() {
    if (IsWindow(Window())) PostMessageW(Window(), WM_COMMAND, 104, 0);
    ui.join();
    FirstInstance::current = nullptr;
  }
  bool Registered() {
    return first.WaitFor([&] { return first.registered.has_value(); }) &&
           first.registered->status == InstanceStatus::Listening;
  }
  HWND Window() {
    std::lock_guard lock(first.mutex);
    return first.window;
  }

 private:
  FirstInstance& first;
  std::thread ui;
};

// Each client is served on its own: clients that connect and keep silent,
// or stop halfway through a request, hold up no other, however many there
// are; each is closed at its own deadline.
TEST_F(Instance, SilentClientsHoldUpNoOther) {
  // Longer than the asker's wait: a silent client served first would make it give up.
  SetInstanceTimeout(30'000);
  setenv("QUILLORA_INSTANCE_TIMEOUT_MS", "10000", 1);
  FirstInstance first;
  RunningDialog dialog(first);
  ASSERT_TRUE(dialog.Registered());
  ASSERT_EQ(Sockets().size(), 1u);
  const std::string socket = Sockets()[0].string();
  struct Case {
    const char* what;
    int clients;
    std::string sent;
  };
  const Case cases[] = {
      {"three silent", 3, ""},
      {"three that stop halfway", 3, CommandRequest("Dialog", "Quillora Test", 104).substr(0, 9)},
      {"more than are served side by side", 40, ""},
  };
  int answered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> silent;
    for (int i = 0; i < c.clients; ++i) {
      const int fd = Client(socket, c.sent);
      if (fd >= 0) silent.push_back(fd);
    }
    EXPECT_GE(silent.size(), 3u);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(RunPeer({"send", "Dialog", "Quillora Test", "40004"}), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    ++answered;
    EXPECT_TRUE(first.WaitFor([&] { return first.commands.size() == size_t(answered); }));
    for (const int fd : silent) close(fd);
  }
  EXPECT_EQ(first.commands, std::vector<int>(std::size(cases), 40004));
  unsetenv("QUILLORA_INSTANCE_TIMEOUT_MS");
}

// A process claims the instance before its dialog exists (it has more to set
// up first): a later start is told the instance is taken at once, a request
// waits for the dialog and reaches it, and one that finds no dialog within the
// time-out is answered no.
TEST_F(Instance, ARequestBeforeTheDialogWaitsForIt) {
  SetInstanceTimeout(20'000);
  ASSERT_EQ(ClaimInstance(kClass, kTitle).status, InstanceStatus::Listening);
  ASSERT_EQ(Sockets().size(), 1u);
  const std::string socket = Sockets()[0].string();
  EXPECT_EQ(ClaimInstance(kClass, kTitle).status, InstanceStatus::Taken);
  Peer second = Spawn({"hold", "Dialog", "Quillora Test"});
  EXPECT_EQ(Line(second), "taken");
  EXPECT_EQ(Wait(second), 0);

  const int waiting = Client(socket, CommandRequest("Dialog", "Quillora Test", 40004));
  ASSERT_GE(waiting, 0);
  {
    FirstInstance first;
    RunningDialog dialog(first);
    ASSERT_TRUE(dialog.Registered());
    EXPECT_EQ(Answer(waiting), 'Y');
    EXPECT_TRUE(first.WaitFor([&] { return !first.commands.empty(); }));
    EXPECT_EQ(first.commands, std::vector<int>{40004});
    // The dialog took the claim's socket; no second one was made.
    EXPECT_EQ(Sockets().size(), 1u);
  }
  close(waiting);
  UnregisterInstanceWindow();
  EXPECT_TRUE(Sockets().empty());

  SetInstanceTimeout(300);
  ASSERT_EQ(ClaimInstance(kClass, kTitle).status, InstanceStatus::Listening);
  const int unanswered = Client(Sockets()[0].string(), CommandRequest("Dialog", "Quillora Test", 104));
  ASSERT_GE(unanswered, 0);
  EXPECT_EQ(Answer(unanswered), 'N');
  close(unanswered);
}

TEST_F(Instance, NoneRunning) {
  EXPECT_EQ(RunPeer({"command", "Dialog", "Quillora Test", "104"}), 1);
  EXPECT_EQ(RunPeer({"find", "Dialog", "Quillora Test"}), 2);
  EXPECT_EQ(FindWindowW(kClass, kTitle), nullptr);
  EXPECT_FALSE(PostInstanceCommand(kClass, kTitle, 104));
  EXPECT_EQ(FindWindowW(nullptr, kTitle), nullptr);
}

TEST_F(Instance, StaleSocketOfADeadInstanceIsReplaced) {
  ASSERT_EQ(RunPeer({"abandon", "Dialog", "Quillora Test"}), 0);
  ASSERT_EQ(Sockets().size(), 1u);
  static int window;
  const InstanceResult result = RegisterInstanceWindow(&window, kClass, kTitle);
  ASSERT_EQ(result.status, InstanceStatus::Listening) << result.error;
  Peer second = Spawn({"hold", "Dialog", "Quillora Test"});
  EXPECT_EQ(Line(second), "taken");
  EXPECT_EQ(Wait(second), 0);
  UnregisterInstanceWindow();
  EXPECT_TRUE(Sockets().empty());
}

TEST_F(Instance, RacingStartsEndWithExactlyOneListening) {
  // A dead instance's file too, so that the racers also race its replacement.
  ASSERT_EQ(RunPeer({"abandon", "Dialog", "Quillora Test"}), 0);
  constexpr int kRacers = 6;
  std::vector<Peer> racers;
  for (int i = 0; i < kRacers; ++i) racers.push_back(Spawn({"hold", "Dialog", "Quillora Test"}));
  int listening = 0;
  int taken = 0;
  for (auto& r : racers) {
    const std::string line = Line(r);
    if (line == "listening") {
      ++listening;
    } else if (line == "taken") {
      ++taken;
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(listening, 1);
  EXPECT_EQ(taken, kRacers - 1);
  // The owner is alive: a latecomer is told so.
  Peer late = Spawn({"hold", "Dialog", "Quillora Test"});
  EXPECT_EQ(Line(late), "taken");
  EXPECT_EQ(Wait(late), 0);
  for (auto& r : racers) EXPECT_EQ(Wait(r), 0);
  EXPECT_TRUE(Sockets().empty());
}

TEST_F(Instance, UnsafeFolderIsRefusedWithAClearError) {
  struct Case {
    const char* name;
    void (*make)(const std::string& folder, const std::string& root);
    const char* message;
  };
  const Case cases[] = {
      {"open to others", [](const std::string& f, const std::string&) { mkdir(f.c_str(), 0700);
                                                                         chmod(f.c_str(), 0755); },
       "0700"},
      {"group may enter", [](const std::string& f, const std::string&) { mkdir(f.c_str(), 0700);
                                                                          chmod(f.c_str(), 0710); },
       "0700"},
      {"symbolic link", [](const std::string& f, const std::string& r) {
         mkdir((r + "/elsewhere").c_str(), 0700);
         ASSERT_EQ(symlink((r + "/elsewhere").c_str(), f.c_str()), 0); },
       "symbolic link"},
      {"a file", [](const std::string& f, const std::string&) {
         close(open(f.c_str(), O_CREAT | O_WRONLY, 0600)); },
       "not a folder"},
      {"another user's", [](const std::string& f, const std::string&) {
         mkdir(f.c_str(), 0700);
         // Only root can hand a folder to another user (skipped for others).
         ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0); },
       "another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's" && geteuid() != 0) continue;
    const std::string folder = root + "/quillora";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove_all(root + "/elsewhere", ignored);
    c.make(folder, root);
    std::string error;
    EXPECT_EQ(InstanceFolder(&error), "");
    EXPECT_NE(error.find(folder), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    static int window;
    const InstanceResult result = RegisterInstanceWindow(&window, kClass, kTitle);
    EXPECT_EQ(result.status, InstanceStatus::Error);
    EXPECT_EQ(result.error, error);
    EXPECT_EQ(FindWindowW(kClass, kTitle), nullptr);
    EXPECT_FALSE(PostInstanceCommand(kClass, kTitle, 104));
    // Nothing was created through the link.
    if (fs::exists(root + "/elsewhere")) {
      EXPECT_TRUE(fs::is_empty(root + "/elsewhere"));
    }
  }
}

// A runtime folder so deep that the socket's path cannot be a socket address.
TEST_F(Instance, SocketPathTooLongIsAnError) {
  std::string deep = root;
  while (deep.size() < 120) {
    deep += "/deep";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  static int window;
  const InstanceResult result = RegisterInstanceWindow(&window, kClass, kTitle);
  EXPECT_EQ(result.status, InstanceStatus::Error);
  EXPECT_NE(result.error.find("too long"), std::string::npos) << result.error;
  EXPECT_EQ(FindWindowW(kClass, kTitle), nullptr);
}

TEST_F(Instance, FreshFolderIsPrivate) {
  std::string error;
  const std::string folder = InstanceFolder(&error);
  ASSERT_EQ(folder, root + "/quillora") << error;
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(Instance, WithoutRuntimeFolderAPrivateFolderUnderTmpServes) {
  unsetenv("XDG_RUNTIME_DIR");
  std::string error;
  const std::string folder = InstanceFolder(&error);
  EXPECT_EQ(folder, "/tmp/quillora-" + std::to_string(geteuid())) << error;
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  // A title of this test alone, so that a real instance of this user is not disturbed.
  const std::wstring title = L"Quillora Test " + std::to_wstring(getpid());
  static int window;
  const InstanceResult result = RegisterInstanceWindow(&window, kClass, title.c_str());
  ASSERT_EQ(result.status, InstanceStatus::Listening) << result.error;
  Peer second = Spawn({"hold", "Dialog", "Quillora Test " + std::to_string(getpid())});
  EXPECT_EQ(Line(second), "taken");
  EXPECT_EQ(Wait(second), 0);
  UnregisterInstanceWindow();
}

}  // namespace
}  // namespace platform
