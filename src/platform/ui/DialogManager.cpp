// The dialog manager. One table of windows under one lock; no dialog
// procedure is ever called with the lock held, because a procedure may run a
// nested modal loop and other threads must still be able to post meanwhile.
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/ui/DialogFaults.h"
#include "platform/ui/HeadlessRenderer.h"
#include "platform/ui/ModalBox.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {

// A single-line edit field takes this many characters until EM_LIMITTEXT.
constexpr size_t kDefaultEditLimit = 30000;
constexpr size_t kNoEditLimit = 0x7FFFFFFE;
const uintptr_t kDesktop = 0x10;

enum class WindowKind { Dialog, Control, MenuBar, Box };

struct Window {
  explicit Window(WindowKind k) : kind(k) {}
  WindowKind kind;
  HWND self = nullptr;
  HWND parent = nullptr;
  std::wstring text;
  bool visible = true;
  // A dialog.
  DLGPROC procedure = nullptr;
  DWORD style = 0;
  bool fullScreen = false;
  int width = 0;
  int height = 0;
  std::vector<HWND> controls;
  HWND focus = nullptr;
  HWND bar = nullptr;
  bool ended = false;
  INT_PTR result = 0;
  // A control.
  ControlKind control = ControlKind::Static;
  int id = -1;
  int x = 0;
  int y = 0;
  int bitmap = 0;
  size_t caret = 0;
  size_t limit = kDefaultEditLimit;
  bool checked = false;
  std::vector<std::wstring> lines;
  int selection = -1;
  HWND buddy = nullptr;    // an up-down control's buddy
  HWND spinner = nullptr;  // the up-down control attached to this one
  // A soft-key bar.
  MenuTemplate menu;
  uint32_t backFlags = 0;  // SHMBOF_* for the Back key
  int openPopup = -1;
  int popupSelection = 0;
  // A message box.
  std::wstring caption;
};

struct Posted {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  std::optional<InputEvent> input;
};

// A WM_COMMAND a control sends its dialog once the lock is released.
struct Notification {
  HWND dialog;
  WPARAM wparam;
  LPARAM lparam;
};

std::mutex gMutex;
std::map<uintptr_t, Window> gWindows;
uintptr_t gNextHandle = 0x1000;
std::vector<HWND> gModal;  // bottom to top
std::thread::id gLoopThread;
std::deque<Posted> gPosted;
std::shared_ptr<Renderer> gRenderer;
std::map<int, MenuTemplate> gMenus;
std::map<int, std::wstring> gStrings;
std::wstring gStatus;
std::function<void(const InputEvent&)> gHiddenInput;
// Dialog templates stay where they are once registered (a node map), so the
// pointers LoadResource hands out remain good.
std::map<int, DialogTemplate> gDialogs;

// A numbered resource name, or -1 for a text name.
int ResourceNumber(const wchar_t* name) {
  const auto value = reinterpret_cast<uintptr_t>(name);
  return value != 0 && value <= 0xFFFF ? static_cast<int>(value) : -1;
}

uintptr_t Key(HWND window) { return reinterpret_cast<uintptr_t>(window); }

Window* Lookup(HWND window) {
  auto it = gWindows.find(Key(window));
  return it == gWindows.end() ? nullptr : &it->second;
}

HWND NewWindow(Window window) {
  const auto handle = gNextHandle++;
  window.self = reinterpret_cast<HWND>(handle);
  gWindows.emplace(handle, std::move(window));
  return reinterpret_cast<HWND>(handle);
}

std::shared_ptr<Renderer> RendererLocked() {
  if (!gRenderer) {
    gRenderer = std::make_shared<HeadlessRenderer>(HeadlessRenderer::Settings{{}, true});
  }
  return gRenderer;
}

void WakeRenderer() {
  std::shared_ptr<Renderer> renderer;
  {
    std::lock_guard lock(gMutex);
    renderer = RendererLocked();
  }
  renderer->Wake();
}

bool TakesFocus(const Window& w) {
  if (w.kind != WindowKind::Control || !w.visible || (w.style & WS_DISABLED)) return false;
  return w.control == ControlKind::Edit || w.control == ControlKind::CheckBox ||
         w.control == ControlKind::ListBox;
}

HWND FirstFocusable(const Window& dialog) {
  for (HWND c : dialog.controls) {
    if (TakesFocus(*Lookup(c))) return c;
  }
  return nullptr;
}

Window* TopDialogLocked() {
  if (gModal.empty()) return nullptr;
  Window* w = Lookup(gModal.back());
  return w && w->kind == WindowKind::Dialog ? w : nullptr;
}

std::wstring Masked(const Window& w) {
  if (w.control == ControlKind::Edit && (w.style & ES_PASSWORD)) {
    return std::wstring(w.text.size(), L'*');
  }
  return w.text;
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
    if (event.type != InputEvent::Type::Key) return true;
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
      default: break;
    }
  }
  if (chosen >= 0) SendMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(chosen & 0xFFFF), 0);
  if (reopen >= 0) PressSoftKey(dialog, reopen);
  return true;
}

void EndBox(HWND box) {
  std::lock_guard lock(gMutex);
  if (Window* w = Lookup(box)) {
    w->ended = true;
    w->result = IDOK;
  }
}

void HandleInput(const InputEvent& event) {
  HWND top;
  WindowKind kind;
  bool visible;
  {
    std::lock_guard lock(gMutex);
    if (gModal.empty()) return;
    top = gModal.back();
    Window* w = Lookup(top);
    if (!w) return;
    kind = w->kind;
    visible = w->visible;
  }
  if (kind == WindowKind::Box) {
    const bool ok = event.type == InputEvent::Type::Close ||
                    (event.type == InputEvent::Type::Key &&
                     (event.key == VK_RETURN || event.key == VK_ESCAPE || event.key == VK_F1));
    if (ok) EndBox(top);
    return;
  }
  if (event.type == InputEvent::Type::Close) {
    SendMessageW(top, WM_CLOSE, 0, 0);
    return;
  }
  if (!visible) {
    std::function<void(const InputEvent&)> handler;
    {
      std::lock_guard lock(gMutex);
      handler = gHiddenInput;
    }
    if (handler) handler(event);
    return;
  }
  if (PopupInput(top, event)) return;
  InputEvent e = event;
  if (e.type == InputEvent::Type::Key && e.key == VK_SPACE) e = InputEvent::Character(L' ');
  if (e.type == InputEvent::Type::Key) {
    switch (e.key) {
      case VK_TAB: MoveFocus(top, e.shift ? -1 : 1); return;
      case VK_F1: PressSoftKey(top, 0); return;
      case VK_F2: PressSoftKey(top, 1); return;
      case VK_ESCAPE: Back(top); return;
      case VK_RETURN: SendMessageW(top, WM_COMMAND, IDOK, 0); return;
      default: break;
    }
  }
  std::optional<Notification> notify;
  bool used = false;
  {
    std::lock_guard lock(gMutex);
    Window* d = Lookup(top);
    Window* f = d ? Lookup(d->focus) : nullptr;
    if (f) {
      used = e.type == InputEvent::Type::Char ? ControlInput(*f, WM_CHAR, e.character, notify)
                                              : ControlInput(*f, WM_KEYDOWN, e.key, notify);
    }
  }
  Notify(notify);
  // Up and Down go from control to control where the control has no use for them.
  if (!used && e.type == InputEvent::Type::Key && (e.key == VK_UP || e.key == VK_DOWN)) {
    MoveFocus(top, e.key == VK_DOWN ? 1 : -1);
  }
}

ScreenModel SnapshotLocked() {
  ScreenModel screen;
  screen.status = gStatus;
  for (HWND h : gModal) {
    const Window* w = Lookup(h);
    if (!w) continue;
    if (w->kind == WindowKind::Box) {
      screen.box = BoxView{w->text, w->caption};
      continue;
    }
    DialogView view{h, w->text, w->visible, w->fullScreen, w->width, w->height, {}, {}, false,
                    -1, {}, 0};
    for (HWND c : w->controls) {
      const Window& k = *Lookup(c);
      ControlView cv{c,         k.id,      k.control, Masked(k), k.x,
                     k.y,       k.width,   k.height,  k.style,   k.visible,
                     c == w->focus, k.checked, k.lines,  k.selection, k.spinner != nullptr,
                     k.bitmap};
      if (k.control == ControlKind::ListBox) {
        cv.text = k.selection >= 0 ? k.lines[k.selection] : L"";
      }
      view.controls.push_back(std::move(cv));
    }
    if (const Window* b = Lookup(w->bar)) {
      view.barVisible = b->visible;
      for (const auto& item : b->menu.items) view.softKeys.push_back(item.text);
      view.openPopup = b->openPopup;
      if (b->openPopup >= 0) {
        for (const auto& item : b->menu.items[b->openPopup].popup) {
          view.popupItems.push_back(item.text);
        }
        view.popupSelection = b->popupSelection;
      }
    }
    screen.dialogs.push_back(std::move(view));
  }
  return screen;
}

// Runs until the window on top (a dialog or a box) has ended.
void RunLoop(HWND window) {
  for (;;) {
    std::optional<Posted> posted;
    std::shared_ptr<Renderer> renderer;
    ScreenModel screen;
    {
      std::lock_guard lock(gMutex);
      Window* w = Lookup(window);
      if (!w || w->ended) return;
      if (!gPosted.empty()) {
        posted = std::move(gPosted.front());
        gPosted.pop_front();
      } else {
        renderer = RendererLocked();
        screen = SnapshotLocked();
      }
    }
    if (posted) {
      if (posted->input) {
        HandleInput(*posted->input);
      } else {
        SendMessageW(posted->window, posted->message, posted->wparam, posted->lparam);
      }
      continue;
    }
    renderer->Draw(screen);
    if (auto input = renderer->ReadInput()) HandleInput(*input);
  }
}

// Pushes a window on the modal stack; the previous top, when a dialog, is told
// it became inactive.
bool PushModal(HWND window, HWND& previous) {
  {
    std::lock_guard lock(gMutex);
    if (!gModal.empty() && gLoopThread != std::this_thread::get_id()) return false;
    previous = gModal.empty() ? nullptr : gModal.back();
    gModal.push_back(window);
    gLoopThread = std::this_thread::get_id();
    Window* p = Lookup(previous);
    if (!p || p->kind != WindowKind::Dialog) previous = nullptr;
  }
  if (previous) {
    SendMessageW(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
  }
  return true;
}

INT_PTR PopModal(HWND window, HWND previous) {
  INT_PTR result = 0;
  bool reactivate = false;
  {
    std::lock_guard lock(gMutex);
    Window* w = Lookup(window);
    result = w->result;
    for (HWND c : w->controls) gWindows.erase(Key(c));
    if (w->bar) gWindows.erase(Key(w->bar));
    gWindows.erase(Key(window));
    gModal.erase(std::find(gModal.begin(), gModal.end(), window));
    Window* p = Lookup(previous);
    reactivate = p && !p->ended;
  }
  if (reactivate) {
    SendMessageW(previous, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(window));
  }
  return result;
}

}  // namespace

const ControlView* DialogView::Control(int id) const {
  for (const auto& c : controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const ControlView* DialogView::Focused() const {
  for (const auto& c : controls) {
    if (c.focused) return &c;
  }
  return nullptr;
}

void RegisterMenuResource(int id, MenuTemplate menu) {
  std::lock_guard lock(gMutex);
  gMenus[id] = std::move(menu);
}

void RegisterStringResource(int id, std::wstring text) {
  std::lock_guard lock(gMutex);
  gStrings[id] = std::move(text);
}

void SetStatusLine(std::wstring text) {
  {
    std::lock_guard lock(gMutex);
    gStatus = std::move(text);
  }
  WakeRenderer();
}

void SetHiddenInputHandler(std::function<void(const InputEvent&)> handler) {
  std::lock_guard lock(gMutex);
  gHiddenInput = std::move(handler);
}

void RegisterDialogResource(int id, DialogTemplate dialog) {
  std::lock_guard lock(gMutex);
  gDialogs.insert_or_assign(id, std::move(dialog));
}

HRSRC FindResourceW(HINSTANCE, const wchar_t* name, const wchar_t* type) {
  const int id = ResourceNumber(name);
  if (id < 0 || type != RT_DIALOG) return nullptr;
  std::lock_guard lock(gMutex);
  auto it = gDialogs.find(id);
  // The handle is the template itself; LoadResource hands it on.
  return it == gDialogs.end() ? nullptr : reinterpret_cast<HRSRC>(&it->second);
}

HGLOBAL LoadResource(HINSTANCE, HRSRC resource) { return resource; }

const DialogTemplate* LockResource(HGLOBAL data) {
  return static_cast<const DialogTemplate*>(data);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, const wchar_t* name, HWND owner, DLGPROC procedure,
                        LPARAM parameter) {
  const HRSRC resource = FindResourceW(instance, name, RT_DIALOG);
  if (!resource) return -1;
  return DialogBoxIndirectParamW(instance, LockResource(LoadResource(instance, resource)), owner,
                                 procedure, parameter);
}

void SetRenderer(std::shared_ptr<Renderer> renderer) {
  std::lock_guard lock(gMutex);
  gRenderer = std::move(renderer);
}

ScreenModel CurrentScreen() {
  std::lock_guard lock(gMutex);
  return SnapshotLocked();
}

void PostInput(const InputEvent& event) {
  {
    std::lock_guard lock(gMutex);
    gPosted.push_back(Posted{nullptr, 0, 0, 0, event});
  }
  WakeRenderer();
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE, const DialogTemplate* dialog, HWND,
                                DLGPROC procedure, LPARAM parameter) {
  if (!dialog || !procedure) return -1;
  HWND window;
  HWND first;
  {
    std::lock_guard lock(gMutex);
    Window d(WindowKind::Dialog);
    d.text = dialog->title;
    d.procedure = procedure;
    d.style = dialog->style;
    d.visible = true;
    d.width = dialog->width;
    d.height = dialog->height;
    window = NewWindow(std::move(d));
    HWND previous = nullptr;
    for (const auto& t : dialog->controls) {
      Window c(WindowKind::Control);
      c.parent = window;
      c.control = t.kind;
      c.id = t.id;
      c.text = t.kind == ControlKind::Bitmap ? L"" : t.text;
      c.caret = c.text.size();
      c.x = t.x;
      c.y = t.y;
      c.width = t.width;
      c.height = t.height;
      c.style = t.style;
      c.visible = true;
      c.bitmap = t.bitmap;
      // An up-down control with auto-buddy takes the control before it.
      if (t.kind == ControlKind::UpDown && (t.style & UDS_AUTOBUDDY)) c.buddy = previous;
      HWND handle = NewWindow(std::move(c));
      if (Window* b = Lookup(Lookup(handle)->buddy)) b->spinner = handle;
      Lookup(window)->controls.push_back(handle);
      previous = handle;
    }
    first = FirstFocusable(*Lookup(window));
  }
  HWND previous;
  if (!PushModal(window, previous)) {
    std::lock_guard lock(gMutex);
    for (HWND c : Lookup(window)->controls) gWindows.erase(Key(c));
    gWindows.erase(Key(window));
    return -1;
  }
  const INT_PTR focusFirst = SendMessageW(window, WM_INITDIALOG,
                                          reinterpret_cast<WPARAM>(first), parameter);
  bool ended;
  {
    std::lock_guard lock(gMutex);
    Window* d = Lookup(window);
    if (focusFirst && !d->ended) d->focus = first;
    ended = d->ended;
  }
  if (!ended) SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
  RunLoop(window);
  return PopModal(window, previous);
}

bool ModalBoxThread() {
  std::lock_guard lock(gMutex);
  return !gModal.empty() && gLoopThread == std::this_thread::get_id();
}

int RunModalBox(const std::wstring& text, const std::wstring& caption) {
  HWND box;
  {
    std::lock_guard lock(gMutex);
    Window w(WindowKind::Box);
    w.text = text;
    w.caption = caption;
    box = NewWindow(std::move(w));
  }
  HWND previous;
  if (!PushModal(box, previous)) {
    std::lock_guard lock(gMutex);
    gWindows.erase(Key(box));
    return IDOK;
  }
  RunLoop(box);
  return static_cast<int>(PopModal(box, previous));
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  {
    std::lock_guard lock(gMutex);
    Window* d = Lookup(dialog);
    if (!d || d->kind != WindowKind::Dialog) return FALSE;
    d->ended = true;
    d->result = result;
  }
  WakeRenderer();
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard lock(gMutex);
  Window* d = Lookup(dialog);
  if (!d || d->kind != WindowKind::Dialog) return nullptr;
  for (HWND c : d->controls) {
    if (Lookup(c)->id == id) return c;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND control) {
  std::lock_guard lock(gMutex);
  Window* w = Lookup(control);
  return w && w->kind == WindowKind::Control ? w->id : 0;
}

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
          w->backFlags = (w->backFlags & ~mask) | (value & mask);
          return TRUE;
        }
        break;
      case WindowKind::Box: break;
    }
  }
  if (procedure) return procedure(window, message, wparam, lparam);
  Notify(notify);
  return result;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  {
    std::lock_guard lock(gMutex);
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

int LoadStringW(HINSTANCE, UINT id, wchar_t* buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  std::lock_guard lock(gMutex);
  auto it = gStrings.find(static_cast<int>(id));
  if (it == gStrings.end()) {
    buffer[0] = 0;
    return 0;
  }
  const size_t n = std::min(it->second.size(), static_cast<size_t>(maxCount - 1));
  std::copy_n(it->second.begin(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

BOOL SHInitDialog(SHINITDLGINFO* info) {
  if (!info || faults::InitDialogFails()) return FALSE;
  std::lock_guard lock(gMutex);
  Window* d = Lookup(info->hDlg);
  if (!d || d->kind != WindowKind::Dialog) return FALSE;
  if ((info->dwMask & SHIDIM_FLAGS) && (info->dwFlags & SHIDIF_SIZEDLGFULLSCREEN)) {
    d->fullScreen = true;
  }
  return TRUE;
}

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
