// What the shell's two dialogs share beyond their public routines.
#pragma once

#include <atomic>
#include <string>

#include "platform/ui/Window.h"

namespace quillora::detail {

// The end code of a dialog whose set-up (InitShellDialog) failed.
inline constexpr platform::INT_PTR kInitFailedCode = -1;

// The Connect To dialog while it runs, else null.
extern std::atomic<platform::HWND> gConnectDialog;
// Set by RequestClose: the program is to end.
extern std::atomic<bool> gCloseRequested;

// The messages both dialogs handle alike: WM_ACTIVATE (the focused control is
// remembered when the dialog becomes inactive and given the focus again when
// it becomes active), WM_INITMENUPOPUP, WM_HOTKEY (the Back key goes to the
// focused control) and WM_CLOSE (the dialog ends with 0). True when `message`
// was one of them.
bool SharedDialogMessage(platform::HWND dialog, platform::UINT message, platform::WPARAM wparam,
                         platform::LPARAM lparam, platform::HWND& remembered);
// The Start command: the server with the settings record, unless it runs.
void StartServer();
// Ends a connect out still in progress (the connect or the viewer's setup)
// at once and waits for its thread; nothing when none runs.
void CancelConnectOut();
// Why the last connect out could not reach its viewer, once; empty when it
// did or was cancelled. Only once the attempt has ended.
std::wstring TakeConnectFailure();

}  // namespace quillora::detail
