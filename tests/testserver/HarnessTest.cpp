// quillora-testserver as a child process: it keeps serving with standard
// input at its end unless told otherwise, and a port it cannot listen on
// ends it with the socket layer's message and a failure status.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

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

// The harness in a folder of its own (it writes its log there), standard
// input from /dev/null, standard output and error read through pipes.
class Harness {
 public:
  // `environment`: variables set in the child (an empty value unsets one).
  explicit Harness(const std::vector<std::string>& arguments,
                   const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    char folder[] = "/tmp/quillora-harness-XXXXXX";
    if (!::mkdtemp(folder)) return;
    workdir = folder;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      const int devNull = ::open("/dev/null", O_RDONLY);
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(outPipe[1], STDOUT_FILENO);
      ::dup2(errPipe[1], STDERR_FILENO);
      if (::chdir(folder) != 0) ::_exit(127);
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

TEST(Harness, RefusesAnUnknownFlag) {
  Harness harness({"--stdin-eof-exits", "1"});
  ASSERT_GT(harness.pid, 0);
  EXPECT_EQ(harness.WaitExit(kExitLimit), 2);
  EXPECT_NE(harness.err.find("usage:"), std::string::npos) << harness.err;
}

}  // namespace
