// quillora-testserver as a child process: it keeps serving with standard
// input at its end unless told otherwise, and a port it cannot listen on
// ends it with the socket layer's message and a failure status.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/text/Text.h"

namespace {

using Clock = std::chrono::steady_clock;
// Generous: the harness may be built with the thread sanitizer and the
// machine loaded.
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kExitLimit = std::chrono::seconds(20);
constexpr int kBasePort = 5900;

// A listening socket on a port the kernel picked, held while it lives.
class HeldPort {
 public:
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    if (fd < 0 || ::bind(fd, any, sizeof address) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, any, &length) != 0) {
      return;
    }
    port = ntohs(address.sin_port);
  }
  ~HeldPort() { Release(); }
  void Release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int Display() const { return port - kBasePort; }

  int fd = -1;
  int port = 0;
};

// A REG_SZ value under HKLM\System\Display, ASCII text.
struct DisplayValue {
  const wchar_t* name;
  std::string text;
};

// Stores the values in the hive the harness finds under `config`, as
// $XDG_CONFIG_HOME.
bool StoreDisplayValues(const std::string& config, const std::vector<DisplayValue>& values) {
  // A hive path set by hand has its folder made by the caller.
  if (::mkdir((config + "/quillora").c_str(), 0700) != 0) return false;
  platform::SetRegistryHivePath(config + "/quillora/registry.db");
  platform::HKEY key = nullptr;
  bool stored = platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE, L"System\\Display", 0,
                                          nullptr, platform::REG_OPTION_NON_VOLATILE,
                                          platform::KEY_SET_VALUE, nullptr, &key,
                                          nullptr) == platform::ERROR_SUCCESS;
  for (const DisplayValue& value : values) {
    const auto data = platform::Utf16zBytes(std::u16string(value.text.begin(), value.text.end()));
    stored = stored && platform::RegSetValueExW(key, value.name, 0, platform::REG_SZ,
                                                data.data(), static_cast<platform::DWORD>(
                                                                 data.size())) ==
                           platform::ERROR_SUCCESS;
  }
  if (key != nullptr) platform::RegCloseKey(key);
  platform::SetRegistryHivePath("");
  return stored;
}

// The harness in a folder of its own (it writes its log there and keeps its
// registry hive there), standard input from /dev/null, standard output and
// error read through pipes.
class Harness {
 public:
  // `environment`: variables set in the child (an empty value unsets one);
  // `display`: values stored in the child's hive first.
  explicit Harness(const std::vector<std::string>& arguments,
                   const std::vector<std::pair<std::string, std::string>>& environment = {},
                   const std::vector<DisplayValue>& display = {}) {
    char folder[] = "/tmp/quillora-harness-XXXXXX";
    if (!::mkdtemp(folder)) return;
    workdir = folder;
    if (!display.empty() && !StoreDisplayValues(workdir, display)) return;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      const int devNull = ::open("/dev/null", O_RDONLY);
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(outPipe[1], STDOUT_FILENO);
      ::dup2(errPipe[1], STDERR_FILENO);
      if (::chdir(folder) != 0) ::_exit(127);
      // A hive of its own, never the user's.
      ::setenv("XDG_CONFIG_HOME", folder, 1);
      // The virtual device, whatever display this machine has, unless a
      // test names another.
      ::setenv("QUILLORA_DEVICE", "virtual", 0);
      for (const auto& [name, value] : environment) {
        if (value.empty()) {
          ::unsetenv(name.c_str());
        } else {
          ::setenv(name.c_str(), value.c_str(), 1);
        }
      }
      std::vector<char*> argv{const_cast<char*>(QUILLORA_TESTSERVER)};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd = outPipe[0];
    errFd = errPipe[0];
  }
  ~Harness() {
    if (pid > 0 && !status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (outFd >= 0) ::close(outFd);
    if (errFd >= 0) ::close(errFd);
    if (!workdir.empty()) std::system(("rm -rf '" + workdir + "'").c_str());
  }

  // Reads both pipes until `done` holds, the limit passes or both end.
  template <typename Done>
  bool ReadUntil(Done done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left)) <= 0) continue;
      bool open = false;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) {
          open = open || fds[i].fd >= 0;
          continue;
        }
        char buffer[512];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
        open = open || n > 0;
      }
      if (!open) return done();
    }
    return true;
  }

  // The exit status once the child has ended within the limit.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!status) {
      int raw = 0;
      const pid_t r = ::waitpid(pid, &raw, WNOHANG);
      if (r == pid) {
        status = raw;
        break;
      }
      if (Clock::now() > end) return std::nullopt;
      ReadUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    // The child has ended: read what it wrote last, up to the end of both pipes.
    ReadUntil([] { return false; }, kExitLimit);
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  }

  bool Announced() {
    return ReadUntil([&] { return out.find("port ") != std::string::npos; }, kStartLimit);
  }

  pid_t pid = -1;
  int outFd = -1, errFd = -1;
  std::string out, err, workdir;
  std::optional<int> status;
};

TEST(Harness, KeepsServingWithStandardInputAtItsEndUntilSigterm) {
  HeldPort free;
  ASSERT_GT(free.port, kBasePort);
  free.Release();  // the harness binds it next
  Harness harness({"--display", std::to_string(free.Display()), "--ufreq", "50"});
  ASSERT_GT(harness.pid, 0);
  ASSERT_TRUE(harness.Announced()) << harness.out << harness.err;
  EXPECT_NE(harness.out.find("port " + std::to_string(free.port) + "\n"), std::string::npos);
  // Formerly gone at once: still there after several of its polls of input.
  EXPECT_FALSE(harness.WaitExit(std::chrono::milliseconds(500))) << harness.err;
  ASSERT_EQ(::kill(harness.pid, SIGTERM), 0);
  EXPECT_EQ(harness.WaitExit(kExitLimit), 0) << harness.err;
}

TEST(Harness, StdinEofExitsIsTheExplicitChoice) {
  HeldPort free;
  ASSERT_GT(free.port, kBasePort);
  free.Release();
  Harness harness({"--stdin-eof-exits", "--display", std::to_string(free.Display())});
  ASSERT_GT(harness.pid, 0);
  EXPECT_EQ(harness.WaitExit(kExitLimit), 0) << harness.err;
}

TEST(Harness, PortInUseTellsWhyAndFails) {
  HeldPort taken;
  ASSERT_GT(taken.port, kBasePort);
  Harness harness({"--display", std::to_string(taken.Display())});
  ASSERT_GT(harness.pid, 0);
  const auto status = harness.WaitExit(kExitLimit);
  ASSERT_TRUE(status) << "still running with its port taken";
  EXPECT_EQ(*status, 1);
  EXPECT_NE(harness.err.find("Could not bind socket"), std::string::npos) << harness.err;
  EXPECT_EQ(harness.out.find("port "), std::string::npos) << harness.out;
}

TEST(Harness, ADeviceAskedForByNameThatCannotBeOpenedIsAClearError) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"--device", "x11"}, {{"DISPLAY", ""}}, 3, "cannot open the x11 device: DISPLAY is not set"},
      {{"--device", "fbdev", "--framebuffer", "/nonexistent/fb0"}, {}, 3,
       "cannot open the fbdev device: "},
      // The variable names the device when the flag does not.
      {{}, {{"QUILLORA_DEVICE", "x11"}, {"DISPLAY", ""}}, 3, "cannot open the x11 device"},
      {{}, {{"QUILLORA_DEVICE", "screen"}}, 2, "QUILLORA_DEVICE=screen is not a device"},
      {{"--device", "screen"}, {}, 2, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Harness harness(c.arguments, c.environment);
    ASSERT_GT(harness.pid, 0);
    EXPECT_EQ(harness.WaitExit(kExitLimit), c.status);
    EXPECT_NE(harness.err.find(c.message), std::string::npos) << harness.err;
    EXPECT_EQ(harness.out.find("port "), std::string::npos) << harness.out;
  }
}

TEST(Harness, TheRegistryNamesTheDeviceWhenNeitherFlagNorVariableDoes) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<DisplayValue> display;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{}, {{"QUILLORA_DEVICE", ""}, {"DISPLAY", ""}}, {{L"Backend", "X11"}}, 3,
       "cannot open the x11 device: DISPLAY is not set"},
      {{}, {{"QUILLORA_DEVICE", ""}}, {{L"Backend", "screen"}}, 2,
       "HKLM\\System\\Display\\Backend holds \"screen\""},
      {{}, {}, {{L"Width", "0"}}, 2, "HKLM\\System\\Display\\Width holds \"0\""},
      // The flag is the way past a bad stored value.
      {{"--device", "fbdev", "--framebuffer", "/nonexistent/fb0"},
       {},
       {{L"Backend", "screen"}},
       3,
       "cannot open the fbdev device: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Harness harness(c.arguments, c.environment, c.display);
    ASSERT_GT(harness.pid, 0);
    EXPECT_EQ(harness.WaitExit(kExitLimit), c.status);
    EXPECT_NE(harness.err.find(c.message), std::string::npos) << harness.err;
    EXPECT_EQ(harness.out.find("port "), std::string::npos) << harness.out;
  }
}

// Reads exactly `size` bytes within the limit.
bool ReadExactly(int fd, unsigned char* data, size_t size, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  size_t got = 0;
  while (got < size) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd pfd{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The screen size a viewer is told in ServerInit, through the RFB 3.3
// handshake with security None; nothing when the handshake fails.
std::optional<std::pair<int, int>> ServedSize(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::optional<std::pair<int, int>> size;
  unsigned char version[12], security[4], init[4];
  const unsigned char shared = 1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ReadExactly(fd, version, sizeof version, kStartLimit) &&
      ::write(fd, "RFB 003.003\n", 12) == 12 &&
      ReadExactly(fd, security, sizeof security, kStartLimit) && security[3] == 1 &&
      ::write(fd, &shared, 1) == 1 && ReadExactly(fd, init, sizeof init, kStartLimit)) {
    size = std::make_pair(init[0] << 8 | init[1], init[2] << 8 | init[3]);
  }
  ::close(fd);
  return size;
}

TEST(Harness, ServesTheVirtualDeviceAtTheSizeTheRegistrySays) {
  HeldPort free;
  ASSERT_GT(free.port, kBasePort);
  free.Release();
  Harness harness({"--display", std::to_string(free.Display())}, {{"QUILLORA_DEVICE", ""}},
                  {{L"Backend", "virtual"}, {L"Width", "64"}, {L"Height", "48"}});
  ASSERT_GT(harness.pid, 0);
  ASSERT_TRUE(harness.Announced()) << harness.out << harness.err;
  EXPECT_NE(harness.err.find("serving the virtual device"), std::string::npos) << harness.err;
  EXPECT_EQ(ServedSize(free.port), std::make_pair(64, 48));
  ASSERT_EQ(::kill(harness.pid, SIGTERM), 0);
  EXPECT_EQ(harness.WaitExit(kExitLimit), 0) << harness.err;
}

TEST(Harness, RefusesAnUnknownFlag) {
  Harness harness({"--stdin-eof-exits", "1"});
  ASSERT_GT(harness.pid, 0);
  EXPECT_EQ(harness.WaitExit(kExitLimit), 2);
  EXPECT_NE(harness.err.find("usage:"), std::string::npos) << harness.err;
}

}  // namespace
