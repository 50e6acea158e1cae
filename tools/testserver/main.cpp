// quillora-testserver: a test harness, not the program. It serves a display
// device with the settings given on its command line, so that tests,
// benchmarks and load runs can start a real server in a process of its own.
// The device and the virtual device's size are chosen as the program chooses
// them: --device, else QUILLORA_DEVICE, else the registry's "Backend" under
// HKLM\System\Display, else "auto"; --width/--height, else the registry's
// "Width"/"Height", else 240 x 320. It reads those values but never stores
// them.
//
// It opens the debug log "Quillora.txt" in its working directory, prints one
// line "port N" once the server listens, and runs until SIGTERM or SIGINT
// (or, with --stdin-eof-exits, the end of its standard input); then it stops
// the server, closes the log and exits 0. When the server cannot listen (the
// port is taken, or any other failure of the socket layer, whose message box
// goes to standard error) or stops listening, it exits 1. When QUILLORA_DEVICE
// or a stored display value is not valid, or the registry cannot be read, it
// says why and exits 2; when the device asked for cannot be opened, it says
// why and exits 3.
#include <poll.h>
#include <unistd.h>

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
#include "platform/display/DeviceChoice.h"
#include "platform/display/DisplaySettings.h"
#include "platform/display/HomeScreen.h"
#include "platform/display/VirtualDevice.h"
#include "log/DebugLog.h"
#include "platform/ui/MessageBox.h"
#include "server/VNCServer.h"

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(20);
constexpr int kExitUsage = 2;
constexpr int kExitNotListening = 1;
constexpr int kExitBadSetting = 2;  // as a flag that is not valid
constexpr int kExitNoDevice = 3;

volatile std::sig_atomic_t gTerminate = 0;
void OnTerminate(int) { gTerminate = 1; }

struct Options {
  quillora::ServerSettings settings;
  // --device, --width, --height and --framebuffer; what they leave open
  // comes from QUILLORA_DEVICE and the registry.
  platform::DisplayOverrides display;
  std::string image;
  bool stdinEofExits = false;
};

void Usage() {
  std::fprintf(stderr,
               "usage: quillora-testserver [--display N] [--encoding N] [--security N]\n"
               "         [--password TEXT] [--ufreq MS] [--name TEXT]\n"
               "         [--width W] [--height H] [--image FILE.ppm] [--stdin-eof-exits]\n"
               "         [--device auto|virtual|x11|fbdev] [--framebuffer PATH]\n");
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
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (flag == "--password") {
      options.settings.password = value;
    } else if (flag == "--name") {
      options.settings.sName = value;
    } else if (flag == "--image") {
      options.image = value;
    } else if (flag == "--framebuffer") {
      options.display.framebuffer = value;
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
      else if (flag == "--width" && side) options.display.width = n;
      else if (flag == "--height" && side) options.display.height = n;
      else return std::nullopt;
    }
  }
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

}  // namespace

int main(int argc, char** argv) {
  const auto options = ParseOptions(argc, argv);
  if (!options) {
    Usage();
    return kExitUsage;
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
  // The home screen and --image draw on the virtual device only; a real
  // screen shows what its own programs draw.
  auto device = std::dynamic_pointer_cast<platform::VirtualDevice>(chosen->device);
  std::unique_ptr<platform::HomeScreen> home;
  if (!device) {
    if (!options->image.empty()) {
      std::fprintf(stderr, "quillora-testserver: --image needs the virtual device\n");
      return kExitUsage;
    }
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

  std::signal(SIGTERM, OnTerminate);
  std::signal(SIGINT, OnTerminate);
  std::signal(SIGPIPE, SIG_IGN);

  quillora::DebugOpen();
  quillora::DebugPrint(L"#1 Quillora server started...\n");
  // Boxes shown from here on come from the server's socket layer.
  const size_t boxesBefore = platform::RecordedMessageBoxes().size();
  quillora::VNCServer& server = quillora::TheServer();
  const bool started = server.Start(options->settings, nullptr);

  bool announced = false;
  bool failed = !started;
  while (!failed && !gTerminate && !(options->stdinEofExits && InputClosed())) {
    if (server.IsListening()) {
      if (!announced) {
        std::printf("port %d\n", quillora::kBasePort + options->settings.display);
        std::fflush(stdout);
        announced = true;
      }
    } else if (announced || platform::RecordedMessageBoxes().size() > boxesBefore) {
      // No viewer can reach it any more: say so rather than idle.
      failed = true;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
  server.Stop();
  if (home) home->Stop();
  quillora::DebugClose();
  return failed ? kExitNotListening : 0;
}
