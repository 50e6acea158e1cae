// What the shell's two dialogs share beyond their public routines.
#pragma once

#include <atomic>

#include "platform/ui/Window.h"

namespace quillora::detail {

// The Connect To dialog while it runs, else null.
extern std::atomic<platform::HWND> gConnectDialog;
// Set by RequestClose: the program is to end.
extern std::atomic<bool> gCloseRequested;

// WM_ACTIVATE of both dialogs: the focused control is remembered when the
// dialog becomes inactive and given the focus again when it becomes active.
void OnActivate(platform::WPARAM wparam, platform::HWND& remembered);
// The Start command: the server with the settings record, unless it runs.
void StartServerAsCommand();

}  // namespace quillora::detail
