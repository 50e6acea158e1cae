// quillora: the program. It shows the main dialog in the terminal (or, with
// no terminal on standard input and output, runs it headless as a service)
// and serves the display device the registry names.
//
//   quillora            the main dialog
//   quillora --start    the same, running the Start command as soon as it is up
//   quillora --shutdown asks the running instance to run its Shutdown command
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "QuilloraMain.h"
#include "QuilloraMainSettings.h"
#include "platform/display/DeviceChoice.h"
#include "platform/display/DisplaySettings.h"
#include "platform/display/HomeScreen.h"
#include "platform/display/VirtualDevice.h"
#include "platform/process/CloseSignals.h"
#include "platform/text/Text.h"
#include "platform/ui/HeadlessRenderer.h"
#include "platform/ui/Instance.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Resources.h"
#include "platform/ui/TerminalRenderer.h"
#include "server/VNCServer.h"

namespace {

using namespace platform;

constexpr int kExitUsage = 2;
constexpr int kExitNoInstance = 1;
constexpr int kExitNoResources = 1;
constexpr int kExitNoDevice = 3;
constexpr auto kStatusPeriod = std::chrono::milliseconds(500);

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: quillora [--start] | --shutdown | --help | --version\n"
               "  --start     run the Start command as soon as the dialog is up\n"
               "  --shutdown  ask the running instance to save, stop and end\n"
               "The dialog: F1 and F2 are the soft keys, Tab and Shift-Tab move the focus,\n"
               "arrows turn the encoding, Space toggles a check box, Escape is Back.\n");
}

struct Options {
  bool start = false;
  bool shutdown = false;
};

std::optional<Options> ParseOptions(int argc, char** argv, int& exitCode) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--start") {
      options.start = true;
    } else if (flag == "--shutdown") {
      options.shutdown = true;
    } else if (flag == "--help" || flag == "-h") {
      Usage(stdout);
      exitCode = 0;
      return std::nullopt;
    } else if (flag == "--version") {
      std::printf("quillora %s\n", QUILLORA_VERSION);
      exitCode = 0;
      return std::nullopt;
    } else {
      std::fprintf(stderr, "quillora: unknown option %s\n", flag.c_str());
      Usage(stderr);
      exitCode = kExitUsage;
      return std::nullopt;
    }
  }
  if (options.start && options.shutdown) {
    std::fprintf(stderr, "quillora: --start and --shutdown exclude each other\n");
    exitCode = kExitUsage;
    return std::nullopt;
  }
  return options;
}

std::wstring Title() {
  wchar_t title[quillora::kTitleChars + 1] = {};
  LoadStringW(nullptr, quillora::kStringTitle, title, quillora::kTitleChars + 1);
  return title;
}

// The line the terminal shows while the dialog is hidden, kept current from a
// thread of its own.
class StatusLine {
 public:
  StatusLine()
      : thread([this] {
          std::unique_lock lock(mutex);
          while (!stopping) {
            SetStatusLine(Text());
            wake.wait_for(lock, kStatusPeriod);
          }
        }) {}
  ~StatusLine() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
  }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

 private:
  static std::wstring Text() {
    quillora::VNCServer& server = quillora::TheServer();
    std::wstring text = L"Quillora Server: ";
    if (!server.IsRunning()) {
      text += L"stopped";
    } else {
      const size_t viewers = server.ClientCount();
      text += L"running, port " + std::to_wstring(server.ListenPort()) + L", " +
              std::to_wstring(viewers) + (viewers == 1 ? L" viewer" : L" viewers");
    }
    return text + L". Enter shows the dialog.";
  }

  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;
};

// What the program holds while its dialog runs: the display device's home
// screen (on the virtual device) and the renderer.
struct Device {
  std::unique_ptr<HomeScreen> home;
};

bool OpenDevice(Device& held) {
  std::string error;
  // HKLM\System\Display names it ("Backend", "Width", "Height", stored with
  // their defaults on the first run); QUILLORA_DEVICE overrides "Backend".
  const auto chosen = OpenConfiguredDisplay({}, true, error);
  if (!chosen) {
    std::fprintf(stderr, "quillora: %s\n", error.c_str());
    return false;
  }
  SetCurrentDisplay(chosen->device);
  if (auto virtualDevice = std::dynamic_pointer_cast<VirtualDevice>(chosen->device)) {
    // The name the settings hold; the dialog loads them again when it starts.
    quillora::LoadConfiguration(nullptr);
    held.home = std::make_unique<HomeScreen>(*virtualDevice, quillora::gSettings.sName);
    held.home->Start();
  }
  return true;
}

void ChooseRenderer() {
  if (auto terminal = TerminalRenderer::Open()) {
    SetRenderer(terminal);
    return;
  }
  // No person at a terminal: nothing may wait for one.
  HeadlessRenderer::Settings service;
  service.answerBoxes = true;
  SetRenderer(std::make_shared<HeadlessRenderer>(service));
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  const auto options = ParseOptions(argc, argv, exitCode);
  if (!options) return exitCode;

  // Before any thread starts, so that every thread leaves the signals to it.
  CloseSignals signals;
  signals.Start([](int) { quillora::RequestClose(); });

  ResourceError resourceError;
  if (!LoadResources(resourceError)) {
    std::fprintf(stderr, "quillora: %s\n", resourceError.Describe().c_str());
    return kExitNoResources;
  }
  if (options->shutdown) {
    const std::wstring title = Title();
    switch (SendInstanceCommand(quillora::kDialogClass, title.c_str(),
                                quillora::kCommandShutdown)) {
      case InstanceAnswer::Done: return 0;
      case InstanceAnswer::NoInstance:
        std::fprintf(stderr, "quillora: no running instance to shut down\n");
        break;
      case InstanceAnswer::Refused:
        std::fprintf(stderr, "quillora: the running instance refused to shut down (it is "
                             "starting or ending); try again\n");
        break;
      case InstanceAnswer::NoAnswer:
        std::fprintf(stderr, "quillora: the running instance did not answer; it may or may not "
                             "shut down\n");
        break;
    }
    return kExitNoInstance;
  }

  Device device;
  std::unique_ptr<StatusLine> status;
  quillora::EntryOptions entry;
  entry.start = options->start;
  entry.failureCode = kExitNoDevice;
  entry.beforeDialog = [&] {
    if (!OpenDevice(device)) return false;
    ChooseRenderer();
    SetHiddenInputHandler([](const InputEvent& event) {
      if (event.type == InputEvent::Type::Key && event.key == VK_RETURN) {
        if (HWND dialog = quillora::MainDialogWindow()) SetForegroundWindow(dialog);
      }
    });
    status = std::make_unique<StatusLine>();
    return true;
  };
  const int code = quillora::QuilloraWinMain(nullptr, entry);
  status.reset();
  SetHiddenInputHandler(nullptr);
  // The terminal is given back before the process ends.
  SetRenderer(nullptr);
  if (device.home) device.home->Stop();
  return code;
}
