// quillora: the program. It shows the main dialog in the terminal (or, with
// no terminal on standard input and output, runs it headless as a service)
// and serves the display device the registry names.
//
//   quillora            the main dialog
//   quillora --start    the same, running the Start command as soon as it is up
//   quillora --shutdown asks the running instance to run its Shutdown command
//
// A service run whose server stops by itself (its port is in use, say) says
// why on standard error and ends with 4.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/QuilloraMain.h"
#include "shell/QuilloraMainSettings.h"
#include "auth/VncAuth.h"
#include "platform/display/DeviceChoice.h"
#include "platform/display/DisplayDevice.h"
#include "platform/display/DisplaySettings.h"
#include "platform/display/HomeScreen.h"
#include "platform/display/WebSettings.h"
#include "platform/display/VirtualDevice.h"
#include "platform/process/CloseSignals.h"
#include "platform/registry/Registry.h"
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
constexpr int kExitNoRandom = 1;
constexpr int kExitNoDevice = 3;  // also: settings that cannot be read whole
constexpr int kExitNotServing = 4;
constexpr auto kStatusPeriod = std::chrono::milliseconds(500);

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: quillora [--start] | --shutdown | --help | --version\n"
               "  --start     run the Start command as soon as the dialog is up\n"
               "  --shutdown  ask the running instance to save, stop and end\n"
               "  --help, -h  print this and exit\n"
               "  --version   print the version and exit\n"
               "The dialog: F1 and F2 are the soft keys, Tab and Shift-Tab move the focus,\n"
               "arrows turn the encoding, Space toggles a check box, Escape is Back.\n"
               "With no terminal on standard input and output it runs headless.\n"
               "Environment:\n"
               "  QUILLORA_DEVICE  the display device: auto, virtual, x11 or fbdev (wins over\n"
               "                   the registry's HKLM\\System\\Display Backend)\n"
               "  DISPLAY          the X display of the x11 device\n"
               "  XDG_CONFIG_HOME  holds the settings: quillora/registry.db (~/.config)\n"
               "  XDG_DATA_HOME    holds the device root: quillora/device (~/.local/share)\n"
               "  XDG_RUNTIME_DIR  holds the instance socket: quillora/ (else /tmp)\n"
               "Exit status: 0 done, 1 --shutdown reached no instance (or no resources),\n"
               "2 usage, 3 settings or display device unusable, 4 a service run's server\n"
               "stopped by itself; see quillora(1).\n");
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

// Set when a service run ends because its server stopped by itself.
std::atomic<bool> gServiceFailed{false};

// The line the terminal shows while the dialog is hidden, kept current from a
// thread of its own. In a service run nobody reads it: a server that stops
// by itself (its port in use, say) is said on standard error instead, and
// the program ends.
class StatusLine {
 public:
  explicit StatusLine(bool service)
      : thread([this, service] {
          std::unique_lock lock(mutex);
          while (!stopping) {
            SetStatusLine(Text());
            if (service && !gServiceFailed) EndOnFailure();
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
    using State = quillora::VNCServer::State;
    quillora::VNCServer& server = quillora::TheServer();
    // No viewer can be served any more, whatever the server does.
    if (CurrentDisplay()->Gone()) {
      return L"Quillora Server: the display has gone, viewers are refused. Enter shows the "
             L"dialog.";
    }
    std::wstring text = L"Quillora Server: ";
    switch (server.CurrentState()) {
      case State::kStopped:
        text += L"stopped";
        break;
      case State::kFailed:
        text += L"stopped: " + server.Failure();
        break;
      case State::kStarting:
        text += L"starting";
        break;
      case State::kListening: {
        const size_t viewers = server.ClientCount();
        text += L"running, port " + std::to_wstring(server.ListenPort()) + L", " +
                std::to_wstring(viewers) + (viewers == 1 ? L" viewer" : L" viewers");
        if (quillora::StartedWithoutPassword()) {
          text += L". Enter shows the dialog.\n";
          text += quillora::kNoPasswordStatus;
        } else {
          text += L". Enter shows the dialog.";
        }
        if (const std::wstring pending = quillora::PendingSettingsStatus(); !pending.empty()) {
          text += L"\n" + pending;
        }
        return text;
      }
    }
    return text + L". Enter shows the dialog.";
  }

  static void EndOnFailure() {
    const std::wstring failure = quillora::TheServer().Failure();
    if (failure.empty()) return;
    std::fprintf(stderr, "quillora: %s\n", WideToUtf8(failure).c_str());
    gServiceFailed = true;
    quillora::RequestClose();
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
  // HKLM\System\Web: the browser viewer's port and files, read by the same
  // fail-closed rules.
  if (!StoreDefaultWebSettings(error) || !(quillora::gWebSettings = ReadWebSettings(error))) {
    std::fprintf(stderr, "quillora: %s\n", error.c_str());
    return false;
  }
  // "Updates" beside "Backend" (its default stored above): what each update
  // carries, by the same rules.
  if (!(quillora::gUpdates = quillora::ReadStoredUpdates(error))) {
    std::fprintf(stderr, "quillora: %s\n", error.c_str());
    return false;
  }
  if (auto virtualDevice = std::dynamic_pointer_cast<VirtualDevice>(chosen->device)) {
    // The name the settings hold; the dialog loads them again when it starts.
    quillora::ReadConfiguration(nullptr, quillora::LoadRecords::kNone);
    held.home = std::make_unique<HomeScreen>(*virtualDevice, quillora::gSettings.sName);
    held.home->Start();
  }
  return true;
}

// A settings key that cannot be read whole ends the program before anything
// serves: it must not run with a password off or stored values overwritten.
bool SettingsReadWhole() {
  // The dialog's own load makes the records of what it finds.
  const quillora::LoadResult read =
      quillora::ReadConfiguration(nullptr, quillora::LoadRecords::kNone);
  if (read.outcome != quillora::LoadOutcome::kDamaged) return true;
  quillora::SayDamagedSettings(read.problems);
  std::fprintf(stderr,
               "quillora: the settings under HKLM\\Software\\Tessaline cannot be read whole: "
               "%s\n"
               "quillora: nothing stored was changed and nothing is served.\n",
               WideToUtf8(read.problems).c_str());
  if (read.keyUnreadable) {
    std::fprintf(stderr, "quillora: mend or move away the registry hive %s\n",
                 RegistryHivePath().c_str());
  } else {
    std::fprintf(stderr,
                 "quillora: set the value with quillora-reg set (see quillora-reg --help), or "
                 "start afresh with the defaults, which ask no password: quillora-reg delete "
                 "'HKLM\\Software\\Tessaline'\n");
  }
  return false;
}

// True for a service run: no terminal, the headless renderer.
bool ChooseRenderer() {
  if (auto terminal = TerminalRenderer::Open()) {
    SetRenderer(terminal);
    return false;
  }
  // No person at a terminal: nothing may wait for one.
  HeadlessRenderer::Settings service;
  service.answerBoxes = true;
  SetRenderer(std::make_shared<HeadlessRenderer>(service));
  SetInstanceHeadless(true);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  const auto options = ParseOptions(argc, argv, exitCode);
  if (!options) return exitCode;

  // Before any thread starts: setup threads make the challenges from it.
  if (!quillora::StartRandomGenerator()) {
    std::fprintf(stderr, "quillora: the random generator (libsodium) cannot start, so no "
                         "password challenge could be made\n");
    return kExitNoRandom;
  }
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
    if (!SettingsReadWhole()) return false;
    if (!OpenDevice(device)) return false;
    const bool service = ChooseRenderer();
    SetHiddenInputHandler([](const InputEvent& event) {
      if (event.type == InputEvent::Type::Key && event.key == VK_RETURN) {
        if (HWND dialog = quillora::MainDialogWindow()) SetForegroundWindow(dialog);
      }
    });
    status = std::make_unique<StatusLine>(service);
    return true;
  };
  const int code = quillora::QuilloraWinMain(nullptr, entry);
  status.reset();
  SetHiddenInputHandler(nullptr);
  // The terminal is given back before the process ends.
  SetRenderer(nullptr);
  if (device.home) device.home->Stop();
  return gServiceFailed ? kExitNotServing : code;
}
