// The controls of a dialog: what keys do in an edit field, a check box, a
// list box and a list turned by its spinner, the control messages they answer,
// and the focus moving from control to control.
#include <algorithm>

#include "platform/ui/DialogFaults.h"
#include "platform/ui/DialogState.h"

namespace platform::detail {

namespace {

constexpr size_t kNoEditLimit = 0x7FFFFFFE;

bool TakesFocus(const Window& w) {
  if (w.kind != WindowKind::Control || !w.visible || (w.style & WS_DISABLED)) return false;
  return w.control == ControlKind::Edit || w.control == ControlKind::CheckBox ||
         w.control == ControlKind::ListBox;
}

// Sets a list box's selection as the user does, telling the dialog when asked.
std::optional<Notification> UserSelect(Window& list, int index) {
  if (index == list.selection) return std::nullopt;
  list.selection = index;
  if (!(list.style & LBS_NOTIFY)) return std::nullopt;
  return Notification{list.parent,
                      static_cast<WPARAM>((list.id & 0xFFFF) | (LBN_SELCHANGE << 16)),
                      reinterpret_cast<LPARAM>(list.self)};
}

std::optional<Notification> Changed(const Window& w, uint32_t code) {
  return Notification{w.parent, static_cast<WPARAM>((w.id & 0xFFFF) | (code << 16)),
                      reinterpret_cast<LPARAM>(w.self)};
}

}  // namespace

HWND FirstFocusable(const Window& dialog) {
  for (HWND c : dialog.controls) {
    if (TakesFocus(*Lookup(c))) return c;
  }
  return nullptr;
}

// A key or character typed into a control. Returns whether the control used it.
bool ControlInput(Window& w, UINT message, WPARAM wparam,
                  std::optional<Notification>& notify) {
  if (w.kind != WindowKind::Control) return false;
  switch (w.control) {
    case ControlKind::Edit: {
      w.caret = std::min(w.caret, w.text.size());
      if (message == WM_CHAR) {
        const auto c = static_cast<wchar_t>(wparam);
        if (c == static_cast<wchar_t>(VK_BACK)) {
          if (w.caret == 0) return true;
          w.text.erase(--w.caret, 1);
          notify = Changed(w, EN_CHANGE);
          return true;
        }
        // Control characters (C0, DEL, C1) and what is no character at all
        // (a lone surrogate, beyond U+10FFFF) never enter a field.
        const auto code = static_cast<uint32_t>(c);
        if (code < 0x20 || (code >= 0x7F && code < 0xA0) || (code >= 0xD800 && code < 0xE000) ||
            code > 0x10FFFF) {
          return false;
        }
        if ((w.style & ES_NUMBER) && (c < L'0' || c > L'9')) return true;  // refused
        if (w.text.size() >= w.limit) return true;                        // refused
        w.text.insert(w.caret++, 1, c);
        notify = Changed(w, EN_CHANGE);
        return true;
      }
      switch (wparam) {
        case VK_LEFT: w.caret = w.caret > 0 ? w.caret - 1 : 0; return true;
        case VK_RIGHT: w.caret = std::min(w.caret + 1, w.text.size()); return true;
        case VK_HOME: w.caret = 0; return true;
        case VK_END: w.caret = w.text.size(); return true;
        case VK_DELETE:
          if (w.caret < w.text.size()) {
            w.text.erase(w.caret, 1);
            notify = Changed(w, EN_CHANGE);
          }
          return true;
        default: return false;
      }
    }
    case ControlKind::CheckBox:
      if (message == WM_CHAR && wparam == L' ') {
        w.checked = !w.checked;
        notify = Changed(w, BN_CLICKED);
        return true;
      }
      return false;
    case ControlKind::ListBox: {
      if (message != WM_KEYDOWN || w.lines.empty()) return false;
      const int count = static_cast<int>(w.lines.size());
      if (Window* spin = Lookup(w.spinner)) {
        // A spinner turns its list with the arrows of its direction.
        const bool horizontal = spin->style & UDS_HORZ;
        const UINT back = horizontal ? VK_LEFT : VK_UP;
        const UINT forward = horizontal ? VK_RIGHT : VK_DOWN;
        if (wparam != back && wparam != forward) return false;
        if (!(spin->style & UDS_ARROWKEYS)) return false;
        int next = w.selection + (wparam == forward ? 1 : -1);
        if (w.selection < 0) next = 0;
        if (next < 0 || next >= count) {
          if (!(spin->style & UDS_WRAP)) return true;
          next = (next + count) % count;
        }
        notify = UserSelect(w, next);
        return true;
      }
      if (wparam != VK_UP && wparam != VK_DOWN) return false;
      const int next = std::clamp(w.selection + (wparam == VK_DOWN ? 1 : -1), 0, count - 1);
      notify = UserSelect(w, next);
      return true;
    }
    default: return false;
  }
}

LRESULT ControlMessage(Window& w, UINT message, WPARAM wparam, LPARAM lparam,
                       std::optional<Notification>& notify) {
  switch (message) {
    case WM_SETTEXT:
      w.text = lparam ? reinterpret_cast<const wchar_t*>(lparam) : L"";
      w.caret = w.text.size();
      return TRUE;
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w.text.size());
    case WM_KEYDOWN:
    case WM_CHAR: ControlInput(w, message, wparam, notify); return 0;
  }
  if (w.control == ControlKind::Edit) {
    if (message == EM_LIMITTEXT) {
      w.limit = wparam == 0 ? kNoEditLimit : wparam;
      return 0;
    }
    if (message == EM_GETLIMITTEXT) return static_cast<LRESULT>(w.limit);
  }
  if (w.control == ControlKind::CheckBox) {
    if (message == BM_GETCHECK) return w.checked ? BST_CHECKED : BST_UNCHECKED;
    if (message == BM_SETCHECK) {
      w.checked = wparam == BST_CHECKED;
      return 0;
    }
  }
  if (w.control == ControlKind::ListBox) {
    const auto count = static_cast<LRESULT>(w.lines.size());
    const auto index = static_cast<LRESULT>(static_cast<int>(wparam));
    switch (message) {
      case LB_ADDSTRING:
        if (faults::ListAddStringFails()) return LB_ERRSPACE;
        w.lines.emplace_back(lparam ? reinterpret_cast<const wchar_t*>(lparam) : L"");
        return count;
      case LB_RESETCONTENT: w.lines.clear(); w.selection = -1; return 0;
      case LB_GETCOUNT: return count;
      case LB_GETCURSEL: return w.selection < 0 ? LB_ERR : w.selection;
      case LB_SETCURSEL:
        // -1 clears the selection and still answers LB_ERR.
        if (index == -1) {
          w.selection = -1;
          return LB_ERR;
        }
        if (index < 0 || index >= count) return LB_ERR;
        w.selection = static_cast<int>(index);
        return index;
      case LB_GETTEXTLEN:
        return index >= 0 && index < count ? static_cast<LRESULT>(w.lines[index].size())
                                           : LB_ERR;
      case LB_GETTEXT: {
        if (index < 0 || index >= count || !lparam) return LB_ERR;
        const auto& line = w.lines[index];
        auto* out = reinterpret_cast<wchar_t*>(lparam);
        std::copy(line.begin(), line.end(), out);
        out[line.size()] = 0;
        return static_cast<LRESULT>(line.size());
      }
    }
  }
  if (w.control == ControlKind::UpDown) {
    if (message == UDM_GETBUDDY) return reinterpret_cast<LRESULT>(w.buddy);
  }
  return 0;
}

void Notify(const std::optional<Notification>& notify) {
  if (notify) SendMessageW(notify->dialog, WM_COMMAND, notify->wparam, notify->lparam);
}

void MoveFocus(HWND dialog, int step) {
  std::lock_guard lock(gMutex);
  Window* d = Lookup(dialog);
  if (!d) return;
  std::vector<HWND> order;
  for (HWND c : d->controls) {
    if (TakesFocus(*Lookup(c))) order.push_back(c);
  }
  if (order.empty()) return;
  const auto at = std::find(order.begin(), order.end(), d->focus);
  const int n = static_cast<int>(order.size());
  int next;
  if (at == order.end()) {
    next = step > 0 ? 0 : n - 1;
  } else {
    next = ((static_cast<int>(at - order.begin()) + step) % n + n) % n;
  }
  d->focus = order[next];
}

}  // namespace platform::detail
