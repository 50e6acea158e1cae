// The soft keys of a dialog and their pop-up menus: pressing a key, the Back
// key's meanings, the keys while a pop-up is open, and the menu bar and Back
// key calls of the shell API.
#include "platform/ui/DialogFaults.h"
#include "platform/ui/DialogState.h"

namespace platform {

namespace detail {

void PressSoftKey(HWND dialog, int index) {
  HWND bar;
  std::optional<MenuItem> item;
  {
    std::lock_guard lock(gMutex);
    Window* d = Lookup(dialog);
    Window* b = d ? Lookup(d->bar) : nullptr;
    if (!b || !b->visible || index >= static_cast<int>(b->menu.items.size())) return;
    bar = d->bar;
    item = b->menu.items[index];
  }
  if (item->popup.empty()) {
    SendMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(item->id & 0xFFFF), 0);
    return;
  }
  SendMessageW(dialog, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(bar), index);
  std::lock_guard lock(gMutex);
  if (Window* b = Lookup(bar)) {
    b->openPopup = index;
    b->popupSelection = 0;
  }
}

void Back(HWND dialog) {
  uint32_t flags = 0;
  {
    std::lock_guard lock(gMutex);
    Window* d = Lookup(dialog);
    if (Window* b = d ? Lookup(d->bar) : nullptr) flags = b->backFlags;
  }
  const LPARAM hotKey = MakeLParam(0, VK_TBACK);
  if (flags & SHMBOF_NOTIFY) {
    SendMessageW(dialog, WM_HOTKEY, 0, hotKey);
  } else if (!(flags & SHMBOF_NODEFAULT)) {
    // The Back key's own meaning: Backspace in an edit field, else cancel.
    HWND focus = GetFocus();
    bool edit = false;
    {
      std::lock_guard lock(gMutex);
      Window* f = Lookup(focus);
      edit = f && f->kind == WindowKind::Control && f->control == ControlKind::Edit;
    }
    if (edit) {
      SHSendBackToFocusWindow(WM_HOTKEY, 0, hotKey);
    } else {
      SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    }
  }
}

// Keys while a soft key's popup is open. Returns false when the popup is closed.
// A key the popup has no use for closes it and goes no further: the person
// was looking at the popup, not at the field behind it.
bool PopupInput(HWND dialog, const InputEvent& event) {
  int chosen = -1;
  int reopen = -1;
  {
    std::lock_guard lock(gMutex);
    Window* d = Lookup(dialog);
    Window* b = d ? Lookup(d->bar) : nullptr;
    if (!b || b->openPopup < 0) return false;
    const auto& items = b->menu.items[b->openPopup].popup;
    const int n = static_cast<int>(items.size());
    if (event.type != InputEvent::Type::Key) {
      b->openPopup = -1;
      return true;
    }
    switch (event.key) {
      case VK_UP: b->popupSelection = (b->popupSelection + n - 1) % n; break;
      case VK_DOWN: b->popupSelection = (b->popupSelection + 1) % n; break;
      case VK_RETURN:
        chosen = items[b->popupSelection].id;
        b->openPopup = -1;
        break;
      case VK_ESCAPE: b->openPopup = -1; break;
      case VK_F1:
      case VK_F2: {
        // The key that opened the popup closes it; the other one acts.
        const int key = static_cast<int>(event.key - VK_F1);
        if (key != b->openPopup) reopen = key;
        b->openPopup = -1;
        break;
      }
      default: b->openPopup = -1; break;
    }
  }
  if (chosen >= 0) SendMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(chosen & 0xFFFF), 0);
  if (reopen >= 0) PressSoftKey(dialog, reopen);
  return true;
}

}  // namespace detail

using namespace detail;

BOOL SHCreateMenuBar(SHMENUBARINFO* info) {
  if (!info || faults::MenuBarFails()) return FALSE;
  std::lock_guard lock(gMutex);
  Window* d = Lookup(info->hwndParent);
  if (!d || d->kind != WindowKind::Dialog || !(info->dwFlags & SHCMBF_HMENU)) return FALSE;
  auto menu = gMenus.find(static_cast<int>(info->nToolBarId));
  if (menu == gMenus.end()) return FALSE;
  Window bar(WindowKind::MenuBar);
  bar.parent = info->hwndParent;
  bar.menu = menu->second;
  const HWND handle = NewWindow(std::move(bar));
  d = Lookup(info->hwndParent);
  if (d->bar) gWindows.erase(Key(d->bar));
  d->bar = handle;
  info->hwndMB = handle;
  return TRUE;
}

void SHSendBackToFocusWindow(UINT message, WPARAM, LPARAM lparam) {
  constexpr uint32_t kModKeyUp = 0x1000;
  if (message != WM_HOTKEY || HiWord(static_cast<uintptr_t>(lparam)) != VK_TBACK) return;
  if (LoWord(static_cast<uintptr_t>(lparam)) & kModKeyUp) return;
  const HWND focus = GetFocus();
  {
    std::lock_guard lock(gMutex);
    Window* f = Lookup(focus);
    if (!f || f->kind != WindowKind::Control || f->control != ControlKind::Edit) return;
  }
  SendMessageW(focus, WM_CHAR, VK_BACK, 0);
}

}  // namespace platform
