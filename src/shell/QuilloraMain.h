// The application shell: the entry routine, the main dialog and the
// "Connect To" dialog with its reverse connection. Everything here runs on the
// user-interface thread, the one that started the program, except where a
// routine says otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/ui/Window.h"

namespace quillora {

// Resources the shell loads and sends.
inline constexpr int kMainDialog = 108;
inline constexpr int kConnectDialog = 120;
inline constexpr int kMenuBar = 100;
inline constexpr int kStringOk = 99;
inline constexpr int kStringHextile = 102;
inline constexpr int kStringRaw = 105;
inline constexpr int kStringTitle = 106;
inline constexpr int kStringCmd = 107;
// Commands of menu 100.
inline constexpr int kCommandStart = 40004;
inline constexpr int kCommandShutdown = 104;
inline constexpr int kCommandConnectTo = 40009;
inline constexpr int kCommandOk = 40007;
// The Connect To dialog's fields.
inline constexpr int kViewerAddressField = 1004;
inline constexpr int kViewerDisplayField = 1005;
inline constexpr const wchar_t* kDefaultViewerAddress = L"169.254.2.2";
inline constexpr const wchar_t* kDefaultViewerDisplay = L"5500";
inline constexpr uint16_t kViewerPort = 5500;
// How many characters of the address field are read.
inline constexpr int kViewerAddressChars = 15;
// The window class the single-instance check looks for.
inline constexpr const wchar_t* kDialogClass = L"Dialog";
inline constexpr int kTitleChars = 80;

// What the program adds around the entry routine.
struct EntryOptions {
  // Runs once no other instance was found, before the main dialog is made
  // (the program opens the display device and its renderer here). A false
  // result ends the entry routine with failureCode.
  std::function<bool()> beforeDialog;
  int failureCode = 1;
  // Runs the Start command as soon as the main dialog is up; handed to the
  // running instance when there is one.
  bool start = false;
};

// The entry routine: one instance per user, the debug log opened, the main
// dialog run until it ends. Returns the dialog's end code, or 0 when another
// instance was found and brought to the front.
int QuilloraWinMain(platform::HINSTANCE instance, const EntryOptions& options = {});

// Run for WM_INITDIALOG by both dialogs: the soft-key bar, full screen, the
// title, the encoding list (in the main dialog) and the settings. True on
// success.
bool InitShellDialog(platform::HWND dialog);
platform::INT_PTR MainDialogProc(platform::HWND dialog, platform::UINT message,
                                 platform::WPARAM wparam, platform::LPARAM lparam);
platform::INT_PTR ConnectDialogProc(platform::HWND dialog, platform::UINT message,
                                    platform::WPARAM wparam, platform::LPARAM lparam);
// Connects out to the viewer named in the Connect To dialog and hands the
// socket to connection setup. The record, the server's start and the
// "Feedback" box come first, on this thread; the connect and the setup then
// run on a thread of their own, and the dialog ends when they have (a close
// or Shutdown ends them at once). True when that thread was started.
bool ConnectToViewer(platform::HWND dialog);

// Empty while the saved settings are those the running server was started
// with (or none runs); else a line that says they are not in force yet and
// what brings them in. Safe from any thread.
std::wstring PendingSettingsStatus();

// The main dialog while it runs, else null; safe from any thread.
platform::HWND MainDialogWindow();
// Asks the program to end as WM_CLOSE does (the terminal went away, a signal),
// from any thread: an open Connect To dialog and message box close too.
void RequestClose();
// How long a connect out may take before it counts as failed (default 10 s;
// a setting that tests lower).
void SetConnectLimit(std::chrono::milliseconds limit);

}  // namespace quillora
