// The entry routine and the main dialog.
#include "shell/QuilloraMain.h"
#include "shell/QuilloraMainInternal.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "shell/QuilloraMainSettings.h"
#include "log/DebugLog.h"
#include "platform/kernel/DebugOutput.h"
#include "platform/text/Text.h"
#include "platform/ui/Instance.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Renderer.h"
#include "server/VNCServer.h"

namespace quillora {

using namespace platform;

namespace {

// The shell globals: each set once by the entry routine.
HINSTANCE gInstance = nullptr;
HWND gDesktop = nullptr;
wchar_t gTitle[kTitleChars + 1] = {};
bool gStartAtOnce = false;

std::atomic<HWND> gMainDialog{nullptr};
// The control that had the focus when the main dialog last became inactive.
HWND gMainFocus = nullptr;

// The Back key reaches the dialog as WM_HOTKEY instead of acting by itself.
constexpr uint32_t kOverrideBack = SHMBOF_NODEFAULT | SHMBOF_NOTIFY;
constexpr DWORD kMenuBarInfoSize = 36;
// Where a failed title set-up says it happened.
constexpr int kTitleCheckLine = 348;
constexpr int kEncodingLineChars = 80;
// The commands the main dialog takes as its own and does nothing with: the
// encoding list's notifications and the three ids below the list's, which no
// control or menu item carries.
constexpr int kFirstQuietCommand = 111;
constexpr int kLastQuietCommand = kEncodingList;

// The encoding list's two lines, HEXTILE selected. False when the list
// refuses a line or the selection.
bool FillEncodingList(HWND list) {
  for (const int id : {kStringHextile, kStringRaw}) {
    wchar_t line[kEncodingLineChars] = {};
    LoadStringW(gInstance, static_cast<UINT>(id), line, kEncodingLineChars);
    const LRESULT added = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    if (added == LB_ERR || added == LB_ERRSPACE) return false;
  }
  return SendMessageW(list, LB_SETCURSEL, 0, 0) != LB_ERR;
}

// The main dialog's fields take as many characters as a save keeps, so that
// what is typed is what is stored. The Connect To dialog has none of them.
void LimitFields(HWND dialog) {
  const std::pair<int, size_t> limits[] = {
      {kNameField, kNameChars}, {kDisplayField, kDisplayChars}, {kPasswordField, kPasswordChars}};
  for (const auto& [id, chars] : limits) {
    if (HWND field = GetDlgItem(dialog, id)) SendMessageW(field, EM_LIMITTEXT, chars, 0);
  }
}

void SaveOrSay(HWND dialog) {
  if (!SaveConfiguration(dialog)) DebugPrint(L"#3 Save config failed\n");
}

// What the status line adds while the saved settings are not those the
// running server was started with; read from the status line's thread.
std::mutex gPendingMutex;
std::wstring gPending;

bool SameServing(const ServerSettings& a, const ServerSettings& b) {
  return a.display == b.display && a.encoding == b.encoding && a.security == b.security &&
         a.password == b.password && a.passwordUnusable == b.passwordUnusable &&
         a.uFreq == b.uFreq && a.sName == b.sName;
}

// Whether a restart would serve another update mode than the running server's:
// "Updates" has no control in the dialog, so an edit with quillora-reg while
// the server runs shows here. One that cannot be read counts as changed: the
// restart then says what is wrong with it.
bool UpdatesWaiting(const ServerSettings& serving) {
  std::string error;
  const auto stored = ReadStoredUpdates(error);
  return !stored || *stored != serving.updates;
}

// A running server keeps the settings it was started with: after a save or a
// Start, says whether the saved ones differ and what brings them in. The
// menu has no Stop, so only a new start of the program does.
void NotePendingSettings() {
  VNCServer& server = TheServer();
  std::wstring pending;
  if (server.IsRunning() &&
      (!SameServing(gSettings, server.Settings()) || UpdatesWaiting(server.Settings()))) {
    // Short enough for one row of an 80-column terminal, the port included.
    if (gSettings.display != server.Settings().display) {
      pending = L"Saved settings (port " + std::to_wstring(kBasePort + gSettings.display) +
                L") wait for a restart: Cmd, Shutdown, run quillora.";
    } else {
      pending = L"Saved settings wait for a restart: Cmd, Shutdown, then run quillora again.";
    }
  }
  std::lock_guard lock(gPendingMutex);
  gPending = std::move(pending);
}

// Makes the main dialog findable by a later start. When another process won
// the race to it, that one is the instance: it is brought to the front and
// this dialog ends as a second start does.
void BecomeTheInstance(HWND dialog) {
  const InstanceResult result = RegisterInstanceWindow(dialog, kDialogClass, gTitle);
  if (result.status == InstanceStatus::Error) {
    // The program works on; only a second start cannot find it.
    const std::wstring text = L"Another start cannot find this one: " + Utf8ToWide(result.error);
    MessageBoxW(dialog, text.c_str(), gTitle, MB_OK);
    return;
  }
  if (result.status != InstanceStatus::Taken) return;
  if (HWND other = FindWindowW(kDialogClass, gTitle)) SetForegroundWindow(other);
  if (gStartAtOnce) PostInstanceCommand(kDialogClass, gTitle, kCommandStart);
  EndDialog(dialog, 0);
}

void OnCommand(HWND dialog, int id) {
  switch (id) {
    case kCommandStart:
      detail::StartServer();
      break;
    case kCommandShutdown:
      SaveOrSay(dialog);
      // Before Stop: a setup still running could add its viewer after it.
      detail::CancelConnectOut();
      TheServer().Stop();
      DebugClose();
      EndDialog(dialog, 0);
      // Asked for from outside (--shutdown) while Connect To is open: that
      // dialog's loop runs on top and must end too for this one to end.
      if (HWND connect = detail::gConnectDialog.load()) PostMessageW(connect, WM_CLOSE, 0, 0);
      break;
    case kCommandOk:
      // The dialog stays up until its display can serve, so the user can mend it.
      if (!DisplayFieldInRange(dialog)) break;
      SaveOrSay(dialog);
      NotePendingSettings();
      ShowWindow(dialog, SW_HIDE);
      break;
    case kCommandConnectTo:
      DialogBoxParamW(gInstance, MAKEINTRESOURCEW(kConnectDialog), nullptr, ConnectDialogProc,
                      0);
      detail::gConnectDialog = nullptr;
      // However the dialog ended, no attempt outlives it.
      detail::CancelConnectOut();
      // Said here, over the main dialog, once Connect To has gone: the log
      // (when on) is no place a user looks for it.
      if (const std::wstring failure = detail::TakeConnectFailure();
          !failure.empty() && !detail::gCloseRequested.load()) {
        MessageBoxW(dialog, failure.c_str(), L"Connect To", MB_OK);
      }
      break;
    default:
      break;
  }
}

bool IsShellCommand(int id) {
  return id == kCommandStart || id == kCommandShutdown || id == kCommandOk ||
         id == kCommandConnectTo || (id >= kFirstQuietCommand && id <= kLastQuietCommand);
}

}  // namespace

namespace detail {

std::atomic<HWND> gConnectDialog{nullptr};
std::atomic<bool> gCloseRequested{false};

bool SharedDialogMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam,
                         HWND& remembered) {
  switch (message) {
    case WM_ACTIVATE:
      if (LoWord(wparam) == WA_INACTIVE) {
        remembered = GetFocus();
      } else if (remembered != nullptr && IsWindow(remembered)) {
        SetFocus(remembered);
      }
      return true;
    case WM_INITMENUPOPUP:
      return true;
    case WM_HOTKEY:
      SHSendBackToFocusWindow(message, wparam, lparam);
      return true;
    case WM_CLOSE:
      EndDialog(dialog, 0);
      return true;
    default:
      return false;
  }
}

void StartServer() {
  VNCServer& server = TheServer();
  if (server.IsRunning()) return;
  const ServerSettings settings = WithSystemSettings(gSettings);
  if (server.Start(settings, gDesktop)) {
    // The browser viewer lets the same viewers in: the warning names its port too.
    const int webPort = !settings.webEnabled ? 0
                        : settings.webPort != 0 ? settings.webPort
                                                : kWebBasePort + settings.display;
    WarnWhenNoPassword(settings, kBasePort + settings.display, webPort);
  }
  NotePendingSettings();
}

}  // namespace detail

bool InitShellDialog(HWND dialog) {
  SHMENUBARINFO bar{};
  bar.cbSize = kMenuBarInfoSize;
  bar.hwndParent = dialog;
  bar.dwFlags = SHCMBF_HMENU;
  bar.nToolBarId = kMenuBar;
  bar.hInstRes = gInstance;
  if (!SHCreateMenuBar(&bar)) return false;
  SendMessageW(bar.hwndMB, SHCMBM_OVERRIDEKEY, VK_TBACK, MakeLParam(kOverrideBack, kOverrideBack));

  SHINITDLGINFO fullScreen{SHIDIM_FLAGS, dialog, SHIDIF_SIZEDLGFULLSCREEN};
  if (!SHInitDialog(&fullScreen)) return false;
  ShowWindow(bar.hwndMB, SW_SHOW);

  if (!SetWindowTextW(dialog, gTitle)) {
    NKDbgPrintfW(L"%s: DEBUGCHK failed in file %s at line %d \r\n", L"Unknown", L"QuilloraMain",
                 kTitleCheckLine);
  }
  // The Connect To dialog has no list: nothing to fill, nothing to fail.
  if (HWND list = GetDlgItem(dialog, kEncodingList); list != nullptr && !FillEncodingList(list)) {
    return false;
  }
  LimitFields(dialog);
  LoadOrStoreDefaults(dialog);
  return true;
}

INT_PTR MainDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      if (!InitShellDialog(dialog)) {
        EndDialog(dialog, detail::kInitFailedCode);
        return TRUE;
      }
      gMainDialog = dialog;
      // A close asked for before there was a dialog to post it to (a signal
      // while the device opened) ends this one as soon as it runs.
      if (detail::gCloseRequested.load()) PostMessageW(dialog, WM_CLOSE, 0, 0);
      BecomeTheInstance(dialog);
      if (gStartAtOnce) PostMessageW(dialog, WM_COMMAND, kCommandStart, 0);
      return TRUE;
    case WM_COMMAND: {
      const int id = static_cast<int>(LoWord(wparam));
      if (!IsShellCommand(id)) return FALSE;
      OnCommand(dialog, id);
      // A close asked for while Connect To was open ends the program too.
      if (id == kCommandConnectTo && detail::gCloseRequested.load()) EndDialog(dialog, 0);
      return TRUE;
    }
    default:
      return detail::SharedDialogMessage(dialog, message, wparam, lparam, gMainFocus) ? TRUE
                                                                                     : FALSE;
  }
}

int QuilloraWinMain(HINSTANCE instance, const EntryOptions& options) {
  // A close request stands from whenever it came (a signal may come before
  // the dialog exists) until this run ends, however it ends; the next run
  // starts afresh.
  struct ForgetCloseRequest {
    ~ForgetCloseRequest() { detail::gCloseRequested = false; }
  } forget;
  gDesktop = GetDesktopWindow();
  LoadStringW(instance, kStringTitle, gTitle, kTitleChars + 1);

  // The instance is decided before the log is opened: opening empties it, and
  // the running instance's log must survive a second start. A claim that
  // cannot be made (an unsafe folder) leaves this run to go on as the instance;
  // the dialog says so when it registers.
  const InstanceResult claim = ClaimInstance(kDialogClass, gTitle);
  if (claim.status == InstanceStatus::Taken) {
    if (HWND running = FindWindowW(kDialogClass, gTitle)) SetForegroundWindow(running);
    if (options.start) PostInstanceCommand(kDialogClass, gTitle, kCommandStart);
    // Its dialog was brought to the front of no screen: say where it is.
    if (InstanceIsHeadless(kDialogClass, gTitle)) {
      std::fprintf(stderr,
                   "quillora: another quillora runs without a terminal (as a service), so its "
                   "dialog cannot show here.\n"
                   "quillora: to change its settings: quillora --shutdown (it saves and ends), "
                   "then run quillora in a terminal, or edit them with quillora-reg and start "
                   "it again.\n");
    }
    return 0;
  }
  // However this run ends, the claim goes with it.
  struct DropClaim {
    ~DropClaim() { UnregisterInstanceWindow(); }
  } dropClaim;
  SetDebugLogNotifier([](const wchar_t* text, const wchar_t* caption) {
    MessageBoxW(nullptr, text, caption, MB_OK);
  });
  DebugOpen();
  DebugPrint(L"#1 Quillora server started...\n");

  if (options.beforeDialog && !options.beforeDialog()) return options.failureCode;

  gInstance = instance;
  gStartAtOnce = options.start;
  gMainFocus = nullptr;
  const HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(kMainDialog), RT_DIALOG);
  const auto* dialog = resource ? LockResource(LoadResource(instance, resource)) : nullptr;
  const INT_PTR code = DialogBoxIndirectParamW(instance, dialog, nullptr, MainDialogProc, 0);
  gMainDialog = nullptr;
  return static_cast<int>(code);
}

HWND MainDialogWindow() { return gMainDialog.load(); }

std::wstring PendingSettingsStatus() {
  std::lock_guard lock(gPendingMutex);
  return gPending;
}

void RequestClose() {
  detail::gCloseRequested = true;
  // A box waits for its OK: the close request answers it.
  if (CurrentScreen().box) PostInput(InputEvent::CloseRequest());
  if (HWND connect = detail::gConnectDialog.load()) PostMessageW(connect, WM_CLOSE, 0, 0);
  if (HWND main = gMainDialog.load()) PostMessageW(main, WM_CLOSE, 0, 0);
}

}  // namespace quillora
