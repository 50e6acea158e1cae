// quillora-testserver: a test harness, not the program. It serves a display
// device with the settings given on its command line, so that tests,
// benchmarks and load runs can start a real server in a process of its own.
// The device and the virtual device's size are chosen as the program chooses
// them: --device, else QUILLORA_DEVICE, else the registry's "Backend" under
// HKLM\System\Display, else "auto"; --width/--height, else the registry's
// "Width"/"Height", else 240 x 320. It reads those values but never stores
// them.
//
// --scroll FILE.ppm shows the scene of load runs instead of the home screen:
// frame k is rows (y + k) mod H of the picture (as wide as the device, H
// high), k + 1 following every --scroll-ms milliseconds (300 by default);
// --tag puts the frame's tag in row 0 and --times FILE appends "k t" for each
// frame written (t: CLOCK_MONOTONIC nanoseconds).
//
// It opens the debug log "Quillora.txt" in its working directory, prints one
// line "port N" once the server listens, and runs until SIGTERM or SIGINT
// (or, with --stdin-eof-exits or --control, the end of its standard input);
// then it stops the server, closes the log and exits 0.
//
// --web-port N also serves the browser viewer on port N (the files from
// --web-root, noVNC's /usr/share/novnc by default) and prints "web port N"
// once that port listens.
//
// --control takes commands on standard input, one a line, so that a soak run
// can stop and start the server in a process that lives on: "stop" stops it
// with whatever viewers are connected and prints "stopped MS" (how long Stop
// took, in milliseconds); "start" starts it again with the same settings, and
// "port N" follows once it listens. A command that is already done is
// answered "already stopped" or "already started", any other line "unknown". When the server cannot listen (the
// port is taken, or any other failure of the socket layer, whose message box
// goes to standard error) or stops listening, it says why and exits 1; so it
// does when libsodium's random generator (the challenges') cannot start. When
// QUILLORA_DEVICE
// or a stored display value is not valid, or the registry cannot be read, it
// says why and exits 2; when the device asked for cannot be opened, it says
// why and exits 3.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "PpmImage.h"
#include "Scene.h"
#include "Scroller.h"
#include "platform/display/DeviceChoice.h"
#include "platform/display/DisplaySettings.h"
#include "platform/display/HomeScreen.h"
#include "platform/display/VirtualDevice.h"
#include "auth/VncAuth.h"
#include "log/DebugLog.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "server/VNCServer.h"

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(20);
constexpr int kExitUsage = 2;
constexpr int kExitNotListening = 1;
constexpr int kExitBadSetting = 2;  // as a flag that is not valid
constexpr int kExitNoDevice = 3;
constexpr long kDefaultScrollMs = 300;
constexpr long kMaxScrollMs = 3'600'000;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The handler may run on any of the server's threads while the main thread
// reads the flag: a lock-free atomic is safe for both, a volatile
// sig_atomic_t only for a handler on the reading thread.
std::atomic<bool> gTerminate{false};
static_assert(std::atomic<bool>::is_always_lock_free);
void OnTerminate(int) { gTerminate.store(true); }

struct Options {
  quillora::ServerSettings settings;
  // --device, --width, --height and --framebuffer; what they leave open
  // comes from QUILLORA_DEVICE and the registry.
  platform::DisplayOverrides display;
  std::string image;
  std::string scroll;
  long scrollMs = kDefaultScrollMs;
  bool tag = false;
  std::string times;
  bool stdinEofExits = false;
  bool control = false;
};

void Usage() {
  std::fprintf(stderr,
               "usage: quillora-testserver [--display N] [--encoding N] [--security N]\n"
               "         [--password TEXT] [--ufreq MS] [--name TEXT]\n"
               "         [--width W] [--height H] [--image FILE.ppm] [--stdin-eof-exits]\n"
               "         [--control]\n"
               "         [--scroll FILE.ppm [--scroll-ms N] [--tag] [--times FILE]]\n"
               "         [--device auto|virtual|x11|fbdev] [--framebuffer PATH]\n"
               "         [--web-port N [--web-root DIR]] [--updates screen|changed]\n");
}

std::optional<long> ParseNumber(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return std::nullopt;
  return value;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--stdin-eof-exits") {
      options.stdinEofExits = true;
      continue;
    }
    if (flag == "--control") {
      options.control = true;
      continue;
    }
    if (flag == "--tag") {
      options.tag = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (flag == "--password") {
      options.settings.password = value;
    } else if (flag == "--name") {
      options.settings.sName = value;
    } else if (flag == "--image") {
      options.image = value;
    } else if (flag == "--scroll") {
      options.scroll = value;
    } else if (flag == "--times") {
      options.times = value;
    } else if (flag == "--scroll-ms") {
      const auto ms = ParseNumber(value);
      if (!ms || *ms <= 0 || *ms > kMaxScrollMs) return std::nullopt;
      options.scrollMs = *ms;
    } else if (flag == "--web-root") {
      options.settings.webRoot = value;
    } else if (flag == "--framebuffer") {
      options.display.framebuffer = value;
    } else if (flag == "--updates") {
      const std::string mode = value;
      if (mode == "screen") options.settings.updates = quillora::UpdateMode::kScreen;
      else if (mode == "changed") options.settings.updates = quillora::UpdateMode::kChanged;
      else return std::nullopt;
    } else if (flag == "--device") {
      options.display.device = platform::ParseDeviceKind(value);
      if (!options.display.device) return std::nullopt;
    } else {
      const auto number = ParseNumber(value);
      if (!number) return std::nullopt;
      const auto n = static_cast<int32_t>(*number);
      const bool side = n > 0 && n <= platform::kVirtualMaxSide;
      if (flag == "--display") options.settings.display = n;
      else if (flag == "--encoding") options.settings.encoding = n;
      else if (flag == "--security") options.settings.security = n;
      else if (flag == "--ufreq") options.settings.uFreq = n;
      else if (flag == "--web-port" && n > 0 && n <= 65535) {
        options.settings.webEnabled = true;
        options.settings.webPort = n;
      }
      else if (flag == "--width" && side) options.display.width = n;
      else if (flag == "--height" && side) options.display.height = n;
      else return std::nullopt;
    }
  }
  // The scene's flags mean nothing without it, and it replaces --image.
  const bool sceneFlags = options.tag || !options.times.empty() ||
                          options.scrollMs != kDefaultScrollMs;
  if (options.scroll.empty() ? sceneFlags : !options.image.empty()) return std::nullopt;
  return options;
}

// True once standard input has reached its end (or failed).
bool InputClosed() {
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    if (!(pfd.revents & POLLIN)) return true;
  }
  char buffer[256];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  return n <= 0;
}

// The lines of standard input, read without waiting.
class ControlInput {
 public:
  // The next whole line, without its end, once one has come.
  std::optional<std::string> Next() {
    Fill();
    const auto end = pending.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    return line;
  }
  bool Closed() const { return closed; }

 private:
  void Fill() {
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    while (!closed && ::poll(&pfd, 1, 0) > 0) {
      char buffer[256];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        closed = true;
        break;
      }
      pending.append(buffer, static_cast<size_t>(n));
    }
  }

  std::string pending;
  bool closed = false;
};

}  // namespace

int main(int argc, char** argv) {
  const auto options = ParseOptions(argc, argv);
  if (!options) {
    Usage();
    return kExitUsage;
  }
  if (!quillora::StartRandomGenerator()) {
    std::fprintf(stderr, "quillora-testserver: the random generator (libsodium) cannot start\n");
    return kExitNotListening;
  }
  // Resolved and opened in two steps, unlike the program's one call, so that
  // a setting that is not valid and a device that does not open end apart.
  std::string deviceError;
  const auto choice = platform::ResolveDisplayChoice(
      options->display, std::getenv("QUILLORA_DEVICE"), deviceError);
  if (!choice) {
    std::fprintf(stderr, "quillora-testserver: %s\n", deviceError.c_str());
    return kExitBadSetting;
  }
  const auto chosen = platform::ChooseDisplayDevice(
      choice->kind, platform::SystemOpeners(choice->width, choice->height, choice->framebuffer),
      deviceError);
  if (!chosen) {
    std::fprintf(stderr, "quillora-testserver: %s\n", deviceError.c_str());
    return kExitNoDevice;
  }
  std::fprintf(stderr, "quillora-testserver: serving the %s device\n",
               platform::DeviceKindName(chosen->kind));
  platform::SetCurrentDisplay(chosen->device);
  // The home screen, --image and --scroll draw on the virtual device only; a real
  // screen shows what its own programs draw.
  auto device = std::dynamic_pointer_cast<platform::VirtualDevice>(chosen->device);
  std::unique_ptr<platform::HomeScreen> home;
  std::unique_ptr<quillora::tools::Scroller> scroller;
  std::unique_ptr<std::FILE, FileCloser> times;
  if (!device) {
    if (!options->image.empty() || !options->scroll.empty()) {
      std::fprintf(stderr, "quillora-testserver: --image and --scroll need the virtual device\n");
      return kExitUsage;
    }
  } else if (!options->scroll.empty()) {
    std::string error;
    quillora::scene::Picture picture;
    if (!quillora::scene::ReadPpm(options->scroll, picture, error)) {
      std::fprintf(stderr, "quillora-testserver: %s\n", error.c_str());
      return kExitUsage;
    }
    if (picture.width != device->Width()) {
      std::fprintf(stderr, "quillora-testserver: %s is %d pixels wide, the device %d\n",
                   options->scroll.c_str(), picture.width, device->Width());
      return kExitUsage;
    }
    if (!options->times.empty()) {
      times.reset(std::fopen(options->times.c_str(), "w"));
      if (!times) {
        std::fprintf(stderr, "quillora-testserver: cannot write %s\n", options->times.c_str());
        return kExitUsage;
      }
    }
    scroller = std::make_unique<quillora::tools::Scroller>(
        *device, std::move(picture), std::chrono::milliseconds(options->scrollMs), options->tag,
        times.get());
  } else if (!options->image.empty()) {
    std::string error;
    if (!quillora::tools::LoadPpmInto(options->image, *device, error)) {
      std::fprintf(stderr, "quillora-testserver: %s\n", error.c_str());
      return kExitUsage;
    }
  } else {
    home = std::make_unique<platform::HomeScreen>(*device, options->settings.sName);
  }
  if (home) home->Start();
  if (scroller) scroller->Start();

  std::signal(SIGTERM, OnTerminate);
  std::signal(SIGINT, OnTerminate);
  std::signal(SIGPIPE, SIG_IGN);

  // A log that cannot be opened is told in a box, as the program tells it.
  quillora::SetDebugLogNotifier([](const wchar_t* text, const wchar_t* caption) {
    platform::MessageBoxW(nullptr, text, caption, platform::MB_OK);
  });
  quillora::DebugOpen();
  quillora::DebugPrint(L"#1 Quillora server started...\n");
  // Boxes shown from here on come from the server's socket layer.
  const size_t boxesBefore = platform::RecordedMessageBoxes().size();
  quillora::VNCServer& server = quillora::TheServer();
  const bool started = server.Start(options->settings, nullptr);

  bool announced = false;
  bool webAnnounced = false;
  bool failed = !started;
  bool stopped = false;  // by a "stop" command
  size_t boxesSeen = boxesBefore;
  ControlInput control;
  while (!failed && !gTerminate.load() && !(options->stdinEofExits && InputClosed())) {
    if (options->control) {
      // Each command whole before the next is read: a "stop" prints its
      // time before a following "start" begins.
      while (const auto command = control.Next()) {
        if (*command == "stop" && !stopped) {
          const auto begin = std::chrono::steady_clock::now();
          server.Stop();
          const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - begin);
          stopped = true;
          announced = false;
          std::printf("stopped %lld\n", static_cast<long long>(took.count()));
        } else if (*command == "start" && stopped) {
          boxesSeen = platform::RecordedMessageBoxes().size();
          stopped = false;
          failed = !server.Start(options->settings, nullptr);
          if (failed) std::printf("start failed\n");
        } else if (*command == "stop" || *command == "start") {
          std::printf("already %s\n", stopped ? "stopped" : "started");
        } else {
          std::printf("unknown\n");
        }
        std::fflush(stdout);
      }
      if (control.Closed()) break;
    }
    if (stopped) {
      // Not listening, as asked.
    } else if (server.IsListening()) {
      if (!announced) {
        std::printf("port %d\n", quillora::kBasePort + options->settings.display);
        std::fflush(stdout);
        announced = true;
      }
      if (!webAnnounced && server.WebPort() != 0) {
        std::printf("web port %d\n", server.WebPort());
        std::fflush(stdout);
        webAnnounced = true;
      }
    } else if (announced || platform::RecordedMessageBoxes().size() > boxesSeen) {
      // No viewer can reach it any more: say so rather than idle.
      failed = true;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
  if (failed && !server.Failure().empty()) {
    std::fprintf(stderr, "quillora-testserver: %s\n", platform::WideToUtf8(server.Failure()).c_str());
  }
  server.Stop();
  if (home) home->Stop();
  if (scroller) scroller->Stop();
  quillora::DebugClose();
  return failed ? kExitNotListening : 0;
}
