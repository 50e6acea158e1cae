#include "platform/ui/Instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text/Text.h"

namespace platform {
namespace {

std::atomic<int> gTimeoutMs{3000};
std::atomic<bool> gHeadless{false};

// A request: magic, verb, command, then class and title in UTF-8, each with a
// 16-bit length. The answer is one byte. Texts are bounded so that a request
// always fits one small buffer.
constexpr char kMagic[4] = {'Q', 'I', 'N', '1'};
constexpr size_t kHeader = 4 + 1 + 4 + 2 + 2;
constexpr size_t kMaxText = 1024;
constexpr char kFind = 'F';
constexpr char kShow = 'S';
constexpr char kCommand = 'C';
constexpr char kHeadless = 'H';
constexpr char kYes = 'Y';
constexpr char kNo = 'N';
// One lock for the folder: registrations are rare and short.
constexpr char kLockName[] = "/instance.lock";

struct Request {
  char verb = 0;
  int32_t command = 0;
  std::string className;
  std::string title;
};

std::string Errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

void PutU16(std::string& out, size_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

std::string Encode(const Request& r) {
  std::string out(kMagic, sizeof kMagic);
  out.push_back(r.verb);
  const auto c = static_cast<uint32_t>(r.command);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((c >> (8 * i)) & 0xFF));
  PutU16(out, r.className.size());
  PutU16(out, r.title.size());
  return out + r.className + r.title;
}

// Reads exactly `n` bytes; false on end, error or time-out (SO_RCVTIMEO).
bool ReadAll(int fd, char* buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, buffer + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t r = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

enum class Parsed { Partial, Bad, Whole };

// A request from the bytes received so far, however they were split.
Parsed Parse(const std::string& bytes, Request& r) {
  if (bytes.size() < kHeader) {
    const size_t known = std::min(bytes.size(), sizeof kMagic);
    return bytes.compare(0, known, kMagic, known) == 0 ? Parsed::Partial : Parsed::Bad;
  }
  const auto* h = reinterpret_cast<const unsigned char*>(bytes.data());
  if (std::memcmp(h, kMagic, sizeof kMagic) != 0) return Parsed::Bad;
  const size_t classLength = h[9] | (h[10] << 8);
  const size_t titleLength = h[11] | (h[12] << 8);
  if (classLength > kMaxText || titleLength > kMaxText) return Parsed::Bad;
  const size_t whole = kHeader + classLength + titleLength;
  // Bytes after a whole request mean nothing.
  if (bytes.size() < whole) return Parsed::Partial;
  r.verb = static_cast<char>(h[4]);
  r.command = static_cast<int32_t>(h[5] | (h[6] << 8) | (h[7] << 16) |
                                   (static_cast<uint32_t>(h[8]) << 24));
  r.className = bytes.substr(kHeader, classLength);
  r.title = bytes.substr(kHeader + classLength, titleLength);
  return Parsed::Whole;
}

void SetTimeouts(int fd) {
  const int ms = gTimeoutMs.load();
  timeval tv{ms / 1000, static_cast<suseconds_t>((ms % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The peer on the other end runs as this user (the folder's mode keeps others
// out already; this holds even if the socket is reached another way).
bool SameUser(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  return cred.uid == geteuid();
}

// Checks an existing folder without following a symlink.
bool SafeFolder(const std::string& path, std::string* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (error) *error = Errno("cannot inspect", path);
    return false;
  }
  std::string fault;
  if (S_ISLNK(st.st_mode)) {
    fault = "is a symbolic link";
  } else if (!S_ISDIR(st.st_mode)) {
    fault = "is not a folder";
  } else if (st.st_uid != geteuid()) {
    fault = "belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    fault = "is open to other users (its mode must be 0700)";
  }
  if (fault.empty()) return true;
  if (error) *error = "unsafe instance folder " + path + ": " + fault;
  return false;
}

// The socket's file name: a hash of class and title, so neither text reaches
// the path (FNV-1a, 64 bits, over the UTF-8 of both with a zero between).
std::string SocketName(const std::string& className, const std::string& title) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 1099511628211ull;
  };
  for (unsigned char c : className) mix(c);
  mix(0);
  for (unsigned char c : title) mix(c);
  static const char kHex[] = "0123456789abcdef";
  std::string name = "window-";
  for (int i = 15; i >= 0; --i) name.push_back(kHex[(h >> (4 * i)) & 0xF]);
  return name;
}

bool Address(const std::string& path, sockaddr_un& address, std::string* error) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    if (error) *error = "instance socket path too long: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Connects to the socket at `path`; -1 when nobody listens there (errno says
// why: ENOENT no file, ECONNREFUSED a file nobody listens on).
int Connect(const std::string& path) {
  sockaddr_un address;
  if (!Address(path, address, nullptr)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  SetTimeouts(fd);
  int r;
  do {
    r = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  if (!SameUser(fd)) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

// Sends one request to the instance under class and title.
InstanceAnswer Ask(const std::string& className, const std::string& title, char verb,
                   int command) {
  const std::string folder = InstanceFolder(nullptr);
  if (folder.empty()) return InstanceAnswer::NoInstance;
  const int fd = Connect(folder + "/" + SocketName(className, title));
  if (fd < 0) {
    // A file nobody listens on, or none: no instance. Anything else (the
    // backlog full past the time-out, say) is an instance that did not answer.
    return errno == ENOENT || errno == ECONNREFUSED ? InstanceAnswer::NoInstance
                                                    : InstanceAnswer::NoAnswer;
  }
  Request r;
  r.verb = verb;
  r.command = command;
  r.className = className;
  r.title = title;
  char answer = 0;
  InstanceAnswer result = InstanceAnswer::NoAnswer;
  if (WriteAll(fd, Encode(r)) && ReadAll(fd, &answer, 1)) {
    result = answer == kYes ? InstanceAnswer::Done : InstanceAnswer::Refused;
  }
  close(fd);
  return result;
}

// Shows a dialog of this process and activates it. ShowWindow is safe from any
// thread; the activation goes through the dialog's message queue so that its
// procedure runs on its own thread.
bool Foreground(HWND dialog) {
  if (!IsWindow(dialog)) return false;
  ShowWindow(dialog, SW_SHOW);
  return PostMessageW(dialog, WM_ACTIVATE, WA_ACTIVE, 0) == TRUE;
}

// Serialises registration between processes: the stale test, the unlink and
// the new bind must be one step, or two starters could both judge the file
// stale and each remove the other's fresh socket.
class FolderLock {
 public:
  explicit FolderLock(const std::string& path)
      : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (fd >= 0) {
      while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd >= 0) close(fd);
  }
  bool Held() const { return fd >= 0; }

 private:
  int fd;
};

class Listener {
 public:
  Listener(int socketFd, HWND window, std::string windowClass, std::string windowTitle,
           std::string socketPath, ino_t socketInode)
      : fd(socketFd), dialog(window), className(std::move(windowClass)),
        title(std::move(windowTitle)), path(std::move(socketPath)), inode(socketInode) {}

  bool Start() {
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    try {
      thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  ~Listener() {
    if (thread.joinable()) {
      stopping = true;
      Wake();
      thread.join();
    }
    // Requests that waited for a dialog that never came are told no.
    for (const Client& client : clients) {
      if (client.whole) Answer(client.fd, false);
      close(client.fd);
    }
    // Remove the file only while it is still ours: a later instance may have
    // replaced it after we were judged dead.
    FolderLock folderLock(path.substr(0, path.rfind('/')) + kLockName);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && st.st_ino == inode && S_ISSOCK(st.st_mode)) {
      unlink(path.c_str());
    }
    close(fd);
    if (wake[0] >= 0) close(wake[0]);
    if (wake[1] >= 0) close(wake[1]);
  }

  bool Serves(const std::string& otherClass, const std::string& otherTitle) const {
    return otherClass == className && otherTitle == title;
  }
  // The dialog requests act on from now on; those that waited for it are
  // answered at once.
  void Attach(HWND window) {
    {
      std::lock_guard lock(dialogMutex);
      dialog = window;
    }
    Wake();
  }

 private:
  using Clock = std::chrono::steady_clock;
  // A client being read or, with its request whole, waiting for the dialog.
  struct Client {
    int fd = -1;
    Clock::time_point deadline;
    std::string bytes;
    bool whole = false;
    Request request;
  };
  // Clients served side by side: a silent one holds up no other, and each is
  // closed at its own deadline. Beyond this many the one that has waited
  // longest makes room for the newcomer.
  static constexpr size_t kMaxClients = 32;

  void Wake() {
    const char c = 0;
    // A full pipe already holds a wake-up.
    while (write(wake[1], &c, 1) < 0 && errno == EINTR) {
    }
  }

  HWND Dialog() {
    std::lock_guard lock(dialogMutex);
    return dialog;
  }

  void Run() {
    std::vector<pollfd> fds;
    while (!stopping.load()) {
      if (Dialog() != nullptr) AnswerWaiting();
      const auto now = Clock::now();
      ExpireClients(now);
      fds.assign({{fd, POLLIN, 0}, {wake[0], POLLIN, 0}});
      int timeout = -1;
      for (const Client& client : clients) {
        fds.push_back({client.fd, POLLIN, 0});
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(client.deadline - now).count();
        const int ms = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
        if (timeout < 0 || ms < timeout) timeout = ms;
      }
      if (poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) {
        char drain[64];
        while (read(wake[0], drain, sizeof drain) > 0) {
        }
      }
      // Read the clients before accepting: the new ones are not in fds.
      for (size_t i = fds.size(); i-- > 2;) {
        if (fds[i].revents) ReadClient(i - 2);
      }
      if (fds[0].revents & POLLIN) AcceptClient();
    }
  }

  void AcceptClient() {
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    if (!SameUser(client)) {
      close(client);
      return;
    }
    if (clients.size() >= kMaxClients) {
      if (clients[0].whole) Answer(clients[0].fd, false);
      Drop(0);
    }
    Client& added = clients.emplace_back();
    added.fd = client;
    added.deadline = Clock::now() + std::chrono::milliseconds(gTimeoutMs.load());
  }

  void Drop(size_t index) {
    close(clients[index].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(index));
  }

  void ExpireClients(Clock::time_point now) {
    for (size_t i = clients.size(); i-- > 0;) {
      if (clients[i].deadline > now) continue;
      // A whole request that found no dialog in time is told no.
      if (clients[i].whole) Answer(clients[i].fd, false);
      Drop(i);
    }
  }

  // Reads what the client has sent; a whole request is served (or waits for
  // the dialog), a malformed one or a hang-up ends the client.
  void ReadClient(size_t index) {
    Client& client = clients[index];
    char buffer[512];
    const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      Drop(index);
      return;
    }
    if (client.whole) return;
    client.bytes.append(buffer, static_cast<size_t>(n));
    switch (Parse(client.bytes, client.request)) {
      case Parsed::Partial: return;
      case Parsed::Bad: Drop(index); return;
      case Parsed::Whole: break;
    }
    client.whole = true;
    if (Dialog() == nullptr) return;  // waits for the dialog
    Answer(client.fd, Serve(client.request));
    Drop(index);
  }

  void AnswerWaiting() {
    for (size_t i = clients.size(); i-- > 0;) {
      if (!clients[i].whole) continue;
      Answer(clients[i].fd, Serve(clients[i].request));
      Drop(i);
    }
  }

  static void Answer(int client, bool yes) {
    const char answer = yes ? kYes : kNo;
    // One byte into a fresh socket's empty buffer: it never waits.
    while (send(client, &answer, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }

  bool Serve(const Request& r) {
    if (r.className != className || r.title != title) return false;
    const HWND window = Dialog();
    switch (r.verb) {
      case kFind: return IsWindow(window) == TRUE;
      case kShow: return Foreground(window);
      case kHeadless: return gHeadless.load();
      case kCommand:
        return PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(LoWord(r.command)), 0) ==
               TRUE;
      default: return false;
    }
  }

  int fd;
  int wake[2] = {-1, -1};
  std::mutex dialogMutex;
  HWND dialog;  // null while claimed before the dialog exists
  std::string className;
  std::string title;
  std::string path;
  ino_t inode;
  std::atomic<bool> stopping{false};
  std::vector<Client> clients;  // the listener thread's own
  std::thread thread;
};

std::mutex gMutex;
std::unique_ptr<Listener> gListener;
bool gAtExit = false;

// A window found in another process: the handle points at one of these.
struct RemoteWindow {
  std::string className;
  std::string title;
};
std::map<std::pair<std::string, std::string>, std::unique_ptr<RemoteWindow>> gRemote;

RemoteWindow* AsRemote(HWND window) {
  std::lock_guard lock(gMutex);
  for (auto& [key, remote] : gRemote) {
    if (remote.get() == window) return remote.get();
  }
  return nullptr;
}

}  // namespace

void SetInstanceTimeout(int milliseconds) { gTimeoutMs = milliseconds > 0 ? milliseconds : 1; }

std::string InstanceFolder(std::string* error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path;
  if (runtime && *runtime) {
    path = std::string(runtime) + "/quillora";
  } else {
    path = "/tmp/quillora-" + std::to_string(geteuid());
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = Errno("cannot create instance folder", path);
    return {};
  }
  if (!SafeFolder(path, error)) return {};
  return path;
}

namespace {

// Claims the socket under class and title for `dialog` (null: the dialog
// comes later). This process's own claim under the same names is kept: with
// `attach` the dialog is attached to it, else it counts as taken.
InstanceResult Claim(HWND dialog, const wchar_t* className, const wchar_t* title, bool attach) {
  if (!className || !title) return {InstanceStatus::Error, "no class or title"};
  const std::string cls = WideToUtf8(className);
  const std::string text = WideToUtf8(title);
  if (cls.size() > kMaxText || text.size() > kMaxText) {
    return {InstanceStatus::Error, "class or title too long"};
  }
  std::string error;
  const std::string folder = InstanceFolder(&error);
  if (folder.empty()) return {InstanceStatus::Error, error};
  const std::string path = folder + "/" + SocketName(cls, text);
  sockaddr_un address;
  if (!Address(path, address, &error)) return {InstanceStatus::Error, error};

  {
    std::lock_guard lock(gMutex);
    if (gListener && gListener->Serves(cls, text)) {
      if (!attach) return {InstanceStatus::Taken, {}};
      gListener->Attach(dialog);
      return {InstanceStatus::Listening, {}};
    }
  }
  UnregisterInstanceWindow();
  int fd = -1;
  struct stat st {};
  {
    // Held until the socket listens, so that a prober never takes a bound but
    // not yet listening socket for a dead one; released before the listener
    // exists, whose clean-up takes it again.
    FolderLock folderLock(folder + kLockName);
    if (!folderLock.Held()) {
      return {InstanceStatus::Error, Errno("cannot lock", folder + kLockName)};
    }
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {InstanceStatus::Error, Errno("cannot make a socket for", path)};
    // The bind decides who is first; a file nobody listens on is a dead
    // instance's and is replaced once.
    for (int attempt = 0;; ++attempt) {
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
      if (errno != EADDRINUSE || attempt > 0) {
        error = Errno("cannot bind", path);
        close(fd);
        return {InstanceStatus::Error, error};
      }
      const int probe = Connect(path);
      if (probe >= 0) {
        close(probe);
        close(fd);
        return {InstanceStatus::Taken, {}};
      }
      if (errno != ECONNREFUSED) {
        error = Errno("cannot reach the instance at", path);
        close(fd);
        return {InstanceStatus::Error, error};
      }
      if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || unlink(path.c_str()) != 0) {
        error = "cannot replace " + path + ": not a socket or not removable";
        close(fd);
        return {InstanceStatus::Error, error};
      }
    }
    if (listen(fd, 16) != 0 || lstat(path.c_str(), &st) != 0) {
      error = Errno("cannot listen on", path);
      unlink(path.c_str());
      close(fd);
      return {InstanceStatus::Error, error};
    }
  }
  auto listener = std::make_unique<Listener>(fd, dialog, cls, text, path, st.st_ino);
  if (!listener->Start()) return {InstanceStatus::Error, Errno("cannot start listening on", path)};
  std::lock_guard lock(gMutex);
  gListener = std::move(listener);
  if (!gAtExit) {
    gAtExit = true;
    // At exit, before the dialog manager's tables go: the listener thread may
    // be posting to them.
    std::atexit([] { UnregisterInstanceWindow(); });
  }
  return {InstanceStatus::Listening, {}};
}

}  // namespace

InstanceResult ClaimInstance(const wchar_t* className, const wchar_t* title) {
  return Claim(nullptr, className, title, false);
}

InstanceResult RegisterInstanceWindow(HWND dialog, const wchar_t* className,
                                      const wchar_t* title) {
  return Claim(dialog, className, title, true);
}

void UnregisterInstanceWindow() {
  std::unique_ptr<Listener> listener;
  {
    std::lock_guard lock(gMutex);
    listener = std::move(gListener);
  }
  listener.reset();
}

HWND FindWindowW(const wchar_t* className, const wchar_t* title) {
  if (!className || !title) return nullptr;
  const std::string cls = WideToUtf8(className);
  const std::string text = WideToUtf8(title);
  if (cls.size() > kMaxText || text.size() > kMaxText) return nullptr;
  if (Ask(cls, text, kFind, 0) != InstanceAnswer::Done) return nullptr;
  std::lock_guard lock(gMutex);
  auto& remote = gRemote[{cls, text}];
  if (!remote) remote = std::make_unique<RemoteWindow>(RemoteWindow{cls, text});
  return remote.get();
}

BOOL SetForegroundWindow(HWND window) {
  if (RemoteWindow* remote = AsRemote(window)) {
    return Ask(remote->className, remote->title, kShow, 0) == InstanceAnswer::Done ? TRUE : FALSE;
  }
  return Foreground(window) ? TRUE : FALSE;
}

InstanceAnswer SendInstanceCommand(const wchar_t* className, const wchar_t* title, int command) {
  if (!className || !title) return InstanceAnswer::NoInstance;
  const std::string cls = WideToUtf8(className);
  const std::string text = WideToUtf8(title);
  if (cls.size() > kMaxText || text.size() > kMaxText) return InstanceAnswer::NoInstance;
  return Ask(cls, text, kCommand, command);
}

void SetInstanceHeadless(bool headless) { gHeadless = headless; }

bool InstanceIsHeadless(const wchar_t* className, const wchar_t* title) {
  if (!className || !title) return false;
  const std::string cls = WideToUtf8(className);
  const std::string text = WideToUtf8(title);
  if (cls.size() > kMaxText || text.size() > kMaxText) return false;
  return Ask(cls, text, kHeadless, 0) == InstanceAnswer::Done;
}

bool PostInstanceCommand(const wchar_t* className, const wchar_t* title, int command) {
  return SendInstanceCommand(className, title, command) == InstanceAnswer::Done;
}

}  // namespace platform
