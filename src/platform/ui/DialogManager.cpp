// The window API of the dialog manager: messages sent and posted to windows,
// their texts, visibility and focus, and a dialog's controls by id.
#include <algorithm>

#include "platform/ui/DialogFaults.h"
#include "platform/ui/DialogState.h"

namespace platform {

using namespace detail;

namespace {

// Lies below the first table handle, 0x1000, so it cannot collide with a window; IsWindow has to
// test for it separately.
const uintptr_t kDesktop = 0x10;

// Wants the lock held. Gives null while a message box is on top, so GetFocus answers null then.
Window* TopDialogLocked() {
  if (gModal.empty()) return nullptr;
  Window* w = Lookup(gModal.back());
  return w && w->kind == WindowKind::Dialog ? w : nullptr;
}

}  // namespace

HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard lock(gMutex);
  Window* d = Lookup(dialog);
  if (!d || d->kind != WindowKind::Dialog) return nullptr;
  for (HWND c : d->controls) {
    // Lookup needs no null check here, since controls are erased together with their dialog. Of
    // several controls with the same id, the first in template order wins.
    if (Lookup(c)->id == id) return c;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND control) {
  std::lock_guard lock(gMutex);
  Window* w = Lookup(control);
  return w && w->kind == WindowKind::Control ? w->id : 0;
}

// Dialog texts are answered here and do not reach the procedure; other dialog messages do. Control
// messages are worked out under the lock, and what they have to tell the dialog goes out through
// Notify afterwards. A handle not in the table answers 0.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  std::optional<Notification> notify;
  LRESULT result = 0;
  DLGPROC procedure = nullptr;
  {
    std::lock_guard lock(gMutex);
    Window* w = Lookup(window);
    if (!w) return 0;
    switch (w->kind) {
      case WindowKind::Dialog:
        if (message == WM_SETTEXT) {
          w->text = lparam ? reinterpret_cast<const wchar_t*>(lparam) : L"";
          return TRUE;
        }
        if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(w->text.size());
        procedure = w->procedure;
        break;
      case WindowKind::Control:
        result = ControlMessage(*w, message, wparam, lparam, notify);
        break;
      case WindowKind::MenuBar:
        if (message == SHCMBM_OVERRIDEKEY) {
          if (wparam != VK_TBACK) return FALSE;
          const uint32_t mask = LoWord(static_cast<uintptr_t>(lparam));
          const uint32_t value = HiWord(static_cast<uintptr_t>(lparam));
          // The low word of lparam says which flags to change and the high word their new values.
          // With backFlags 2, mask 3 and value 1, the old bits are cleared and the result is 1.
          w->backFlags = (w->backFlags & ~mask) | (value & mask);
          return TRUE;
        }
        break;
      case WindowKind::Box: break;
    }
  }
  // Runs on the calling thread, whichever that is, and after the lock is released, since the
  // procedure will call back into these functions.
  if (procedure) return procedure(window, message, wparam, lparam);
  Notify(notify);
  return result;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  {
    std::lock_guard lock(gMutex);
    // The handle is checked only on posting. If the window is gone when the loop gets to the
    // entry, SendMessageW finds nothing and returns 0.
    if (!Lookup(window)) return FALSE;
    gPosted.push_back(Posted{window, message, wparam, lparam, std::nullopt});
  }
  WakeRenderer();
  return TRUE;
}

BOOL SetWindowTextW(HWND window, const wchar_t* text) {
  {
    std::lock_guard lock(gMutex);
    Window* w = Lookup(window);
    if (!w) return FALSE;
    if (w->kind == WindowKind::Dialog && faults::DialogTitleFails()) return FALSE;
  }
  // Sent outside the block above because SendMessageW takes the same lock, which is not recursive.
  SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  return TRUE;
}

int GetWindowTextW(HWND window, wchar_t* buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  std::lock_guard lock(gMutex);
  Window* w = Lookup(window);
  if (!w) {
    buffer[0] = 0;
    return 0;
  }
  // Leaves room for the terminator: with maxCount 4, "Hello" is copied as "Hel" and the answer is
  // 3.
  const size_t n = std::min(w->text.size(), static_cast<size_t>(maxCount - 1));
  std::copy_n(w->text.begin(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

int GetWindowTextLengthW(HWND window) {
  std::lock_guard lock(gMutex);
  Window* w = Lookup(window);
  return w ? static_cast<int>(w->text.size()) : 0;
}

BOOL ShowWindow(HWND window, int command) {
  bool was;
  {
    std::lock_guard lock(gMutex);
    Window* w = Lookup(window);
    if (!w) return FALSE;
    // The answer is the earlier visibility, not success: showing a hidden window returns FALSE.
    was = w->visible;
    w->visible = command != SW_HIDE;
  }
  WakeRenderer();
  return was ? TRUE : FALSE;
}

BOOL IsWindow(HWND window) {
  if (Key(window) == kDesktop) return TRUE;
  std::lock_guard lock(gMutex);
  return Lookup(window) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard lock(gMutex);
  Window* w = Lookup(window);
  return w && w->visible ? TRUE : FALSE;
}

// A control gets the focus within its own dialog, even when that dialog is not on top, while the
// returned handle is the old focus of the top dialog. Passing a dialog clears its focus, and null
// clears that of the top one. No focus messages are sent.
HWND SetFocus(HWND window) {
  std::lock_guard lock(gMutex);
  Window* top = TopDialogLocked();
  const HWND previous = top ? top->focus : nullptr;
  if (!window) {
    if (top) top->focus = nullptr;
    return previous;
  }
  Window* w = Lookup(window);
  if (!w) return nullptr;
  if (w->kind == WindowKind::Dialog) {
    w->focus = nullptr;
  } else if (w->kind == WindowKind::Control) {
    Lookup(w->parent)->focus = window;
  }
  return previous;
}

HWND GetFocus() {
  std::lock_guard lock(gMutex);
  Window* top = TopDialogLocked();
  return top ? top->focus : nullptr;
}

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(kDesktop); }

BOOL SHInitDialog(SHINITDLGINFO* info) {
  if (!info || faults::InitDialogFails()) return FALSE;
  std::lock_guard lock(gMutex);
  Window* d = Lookup(info->hDlg);
  if (!d || d->kind != WindowKind::Dialog) return FALSE;
  // The flags count only when the mask declares them valid; other flags are accepted without
  // effect.
  if ((info->dwMask & SHIDIM_FLAGS) && (info->dwFlags & SHIDIF_SIZEDLGFULLSCREEN)) {
    d->fullScreen = true;
  }
  return TRUE;
}

}  // namespace platform
