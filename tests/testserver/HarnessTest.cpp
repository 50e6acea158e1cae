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
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RfbClient.h"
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
// registry hive there), standard input from /dev/null (or a pipe the test
// writes to), standard output and error read through pipes.
class Harness {
 public:
  // `environment`: variables set in the child (an empty value unsets one);
  // `display`: values stored in the child's hive first; `input`: standard
  // input from a pipe, for Send.
  explicit Harness(const std::vector<std::string>& arguments,
                   const std::vector<std::pair<std::string, std::string>>& environment = {},
                   const std::vector<DisplayValue>& display = {}, bool input = false) {
    char folder[] = "/tmp/quillora-harness-XXXXXX";
    if (!::mkdtemp(folder)) return;
    workdir = folder;
    if (!display.empty() && !StoreDisplayValues(workdir, display)) return;
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
    if (input && ::pipe2(inPipe, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      const int devNull = ::open("/dev/null", O_RDONLY);
      ::dup2(input ? inPipe[0] : devNull, STDIN_FILENO);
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
    if (input) {
      ::close(inPipe[0]);
      inFd = inPipe[1];
    }
  }
  ~Harness() {
    if (pid > 0 && !status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (outFd >= 0) ::close(outFd);
    if (errFd >= 0) ::close(errFd);
    CloseInput();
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

  // Writes `text` to the child's standard input (given `input`).
  bool Send(const std::string& text) {
    return inFd >= 0 && ::write(inFd, text.data(), text.size()) ==
                            static_cast<ssize_t>(text.size());
  }
  void CloseInput() {
    if (inFd >= 0) ::close(inFd);
    inFd = -1;
  }
  // Reads standard output until it holds `text` at least `count` times.
  bool OutputHolds(const std::string& text, size_t count = 1) {
    return ReadUntil([&] { return Occurrences(out, text) >= count; }, kStartLimit);
  }
  static size_t Occurrences(const std::string& in, const std::string& text) {
    size_t n = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
    return n;
  }

  bool Announced() {
    return ReadUntil([&] { return out.find("port ") != std::string::npos; }, kStartLimit);
  }

  pid_t pid = -1;
  int outFd = -1, errFd = -1, inFd = -1;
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

// The soak run's control: the process lives on while its server is stopped
// with viewers connected and started again on the same port.
TEST(Harness, ControlStopsAndStartsTheServerInTheSameProcess) {
  HeldPort free;
  ASSERT_GT(free.port, kBasePort);
  free.Release();
  Harness harness({"--control", "--display", std::to_string(free.Display()), "--ufreq", "50"},
                  {}, {}, true);
  ASSERT_GT(harness.pid, 0);
  ASSERT_TRUE(harness.Announced()) << harness.out << harness.err;
  quillora::rfbclient::RfbClient viewer(std::chrono::seconds(20));
  ASSERT_TRUE(viewer.Connect(static_cast<uint16_t>(free.port)));
  ASSERT_TRUE(viewer.Handshake()) << viewer.LastError();

  ASSERT_TRUE(harness.Send("stop\n"));
  ASSERT_TRUE(harness.OutputHolds("stopped ")) << harness.out << harness.err;
  // The connected viewer was let go, and nobody new is taken.
  EXPECT_TRUE(viewer.ReadUntilClosed(std::chrono::seconds(20))) << viewer.LastError();
  quillora::rfbclient::RfbClient refused;
  EXPECT_FALSE(refused.Connect(static_cast<uint16_t>(free.port)));
  // The time Stop took, in milliseconds, on a line of its own.
  const auto at = harness.out.find("stopped ");
  const auto end = harness.out.find('\n', at);
  ASSERT_NE(end, std::string::npos) << harness.out;
  const std::string millis = harness.out.substr(at + 8, end - at - 8);
  ASSERT_FALSE(millis.empty());
  EXPECT_EQ(millis.find_first_not_of("0123456789"), std::string::npos) << harness.out;

  // A command repeated, and one the harness does not know, change nothing.
  ASSERT_TRUE(harness.Send("stop\nhalt\nstart\n"));
  ASSERT_TRUE(harness.OutputHolds("port " + std::to_string(free.port) + "\n", 2))
      << harness.out << harness.err;
  EXPECT_NE(harness.out.find("already stopped\n"), std::string::npos) << harness.out;
  EXPECT_NE(harness.out.find("unknown\n"), std::string::npos) << harness.out;
  quillora::rfbclient::RfbClient again(std::chrono::seconds(20));
  ASSERT_TRUE(again.Connect(static_cast<uint16_t>(free.port)));
  EXPECT_TRUE(again.Handshake()) << again.LastError();

  // The end of its input ends it, as with --stdin-eof-exits.
  harness.CloseInput();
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
  EXPECT_NE(harness.err.find("quillora-testserver: Could not bind socket: port " +
                             std::to_string(taken.port) + " is in use\n"),
            std::string::npos)
      << harness.err;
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

// A folder of the test's own, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    char folder[] = "/tmp/quillora-scene-XXXXXX";
    if (::mkdtemp(folder)) path = folder;
  }
  ~TempFolder() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string path;
};

// The scene's picture: 40 x 50, every pixel different enough that a row or
// a column out of place shows.
constexpr int kPictureWidth = 40, kPictureHeight = 50, kScreenHeight = 30;
struct Rgb {
  unsigned r, g, b;
};
Rgb PicturePixel(int x, int y) {
  return {(x * 6 + y * 3) & 0xFFu, (y * 5 + x) & 0xFFu, (x * y + 17) & 0xFFu};
}

bool WritePicture(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n# scene\n" << kPictureWidth << " " << kPictureHeight << "\n255\n";
  for (int y = 0; y < kPictureHeight; ++y) {
    for (int x = 0; x < kPictureWidth; ++x) {
      const Rgb p = PicturePixel(x, y);
      out.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
    }
  }
  return static_cast<bool>(out);
}

// What the screen shows in frame k, 5-6-5: picture row (y + k) mod H, and
// in row 0 the tag, bit i at pixel i.
uint16_t ExpectedPixel(int x, int y, uint32_t k) {
  if (y == 0 && x < 32) {
    const uint32_t tag = (k & 0xFFFFFF) | (((k & 0xFF) ^ 0xA5) << 24);
    return (tag >> x & 1) ? 0xFFFF : 0x0000;
  }
  const Rgb p = PicturePixel(x, static_cast<int>((static_cast<uint32_t>(y) + k) % kPictureHeight));
  return static_cast<uint16_t>((p.r >> 3) << 11 | (p.g >> 2) << 5 | (p.b >> 3));
}

uint16_t Reduced(uint32_t pixel, const quillora::PixelFormat& format) {
  const auto c = quillora::rfbclient::PixelToRgb8(pixel, format);
  return static_cast<uint16_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
}

// "k t" lines as the harness has written them so far.
std::vector<std::pair<long long, long long>> ReadTimes(const std::string& path) {
  std::vector<std::pair<long long, long long>> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    long long k = 0, t = 0;
    char rest = 0;
    if (std::sscanf(line.c_str(), "%lld %lld%c", &k, &t, &rest) != 2) break;
    lines.emplace_back(k, t);
  }
  return lines;
}

TEST(Harness, TheScrollingSceneShowsEachFrameWholeWithItsTagAndItsTime) {
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string picture = folder.path + "/scene.ppm", times = folder.path + "/times";
  ASSERT_TRUE(WritePicture(picture));
  struct Case {
    int bitsPerPixel;
    const char* encoding;
  };
  for (const Case c : {Case{16, "0"}, Case{32, "5"}}) {
    SCOPED_TRACE(c.bitsPerPixel);
    HeldPort free;
    ASSERT_GT(free.port, kBasePort);
    free.Release();
    Harness harness({"--display", std::to_string(free.Display()), "--width",
                     std::to_string(kPictureWidth), "--height", std::to_string(kScreenHeight),
                     "--encoding", c.encoding, "--ufreq", "20", "--scroll", picture,
                     "--scroll-ms", "60", "--tag", "--times", times});
    ASSERT_GT(harness.pid, 0);
    ASSERT_TRUE(harness.Announced()) << harness.out << harness.err;

    quillora::rfbclient::RfbClient client(std::chrono::seconds(10));
    quillora::PixelFormat format{16, 16, 0, 1, 31, 63, 31, 11, 5, 0, {}};
    if (c.bitsPerPixel == 32) format = {32, 24, 0, 1, 255, 255, 255, 16, 8, 0, {}};
    ASSERT_TRUE(client.Connect(static_cast<uint16_t>(free.port)) && client.Handshake() &&
                client.SendSetPixelFormat(format))
        << client.LastError();
    std::vector<uint32_t> frames;
    for (int update = 0; update < 12; ++update) {
      ASSERT_TRUE(client.ReadFramebufferUpdate()) << client.LastError();
      const auto& fb = client.Framebuffer();
      ASSERT_EQ(fb.Width(), kPictureWidth);
      ASSERT_EQ(fb.Height(), kScreenHeight);
      uint32_t tag = 0;
      for (int i = 0; i < 32; ++i) tag |= uint32_t{Reduced(fb.At(i, 0), format) == 0xFFFF} << i;
      ASSERT_EQ(tag >> 24, (tag & 0xFF) ^ 0xA5) << std::hex << tag;
      const uint32_t k = tag & 0xFFFFFF;
      int wrong = 0;
      for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
          wrong += Reduced(fb.At(x, y), format) != ExpectedPixel(x, y, k);
        }
      }
      EXPECT_EQ(wrong, 0) << "frame " << k;
      frames.push_back(k);
    }
    // The screen moves on: the first forced updates may repeat a frame,
    // later ones show later frames.
    EXPECT_GT(frames.back(), frames.front());

    // Every frame shown so far has its line, written right after the frame.
    std::vector<std::pair<long long, long long>> lines;
    const auto end = Clock::now() + kStartLimit;
    do {
      lines = ReadTimes(times);
      if (!lines.empty() && lines.back().first >= frames.back()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    ASSERT_FALSE(lines.empty());
    EXPECT_GE(lines.back().first, frames.back());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].first, static_cast<long long>(i)) << "one line per frame, in order";
      if (i > 0) {
        EXPECT_GT(lines[i].second, lines[i - 1].second);
      }
    }
    ASSERT_EQ(::kill(harness.pid, SIGTERM), 0);
    EXPECT_EQ(harness.WaitExit(kExitLimit), 0) << harness.err;
  }
}

TEST(Harness, SceneFlagsNeedTheSceneAndAPictureAsWideAsTheScreen) {
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string picture = folder.path + "/scene.ppm";
  ASSERT_TRUE(WritePicture(picture));
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"--tag"}, "usage:"},
      {{"--times", folder.path + "/times"}, "usage:"},
      {{"--scroll-ms", "50"}, "usage:"},
      {{"--scroll", picture, "--scroll-ms", "0"}, "usage:"},
      {{"--scroll", picture, "--image", picture}, "usage:"},
      {{"--scroll", picture, "--width", "64"}, "is 40 pixels wide, the device 64"},
      {{"--scroll", folder.path + "/none.ppm"}, "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Harness harness(c.arguments);
    ASSERT_GT(harness.pid, 0);
    EXPECT_EQ(harness.WaitExit(kExitLimit), 2);
    EXPECT_NE(harness.err.find(c.message), std::string::npos) << harness.err;
  }
}

TEST(Harness, RefusesAnUnknownFlag) {
  Harness harness({"--stdin-eof-exits", "1"});
  ASSERT_GT(harness.pid, 0);
  EXPECT_EQ(harness.WaitExit(kExitLimit), 2);
  EXPECT_NE(harness.err.find("usage:"), std::string::npos) << harness.err;
}

}  // namespace
