// The modal loop: a dialog or a message box pushed on the modal stack, the
// loop that handles posted messages and input and draws between them, and
// the dialog's end.
#include <algorithm>

#include "platform/ui/DialogState.h"
#include "platform/ui/ModalBox.h"

namespace platform {

using namespace detail;

namespace {

// Only marks the box: RunLoop sees the flag on its next pass, and PopModal then erases the window.
// The result is IDOK whichever key or close request ended it.
void EndBox(HWND box) {
  std::lock_guard lock(gMutex);
  if (Window* w = Lookup(box)) {
    w->ended = true;
    w->result = IDOK;
  }
}

// Routes one event to the top of the modal stack. The order matters: a box first, then a close
// request, a hidden dialog, an open popup, the dialog's own keys, and last the focused control.
// Kind and visibility are copied under the lock because the steps below send messages, which take
// it again.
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
    // A close request does not end the dialog by itself; its procedure gets WM_CLOSE and decides.
    SendMessageW(top, WM_CLOSE, 0, 0);
    return;
  }
  if (!visible) {
    std::function<void(const InputEvent&)> handler;
    {
      std::lock_guard lock(gMutex);
      // Copied so that it runs with the lock released and may itself post input or install another
      // handler. With none installed, the event is dropped.
      handler = gHiddenInput;
    }
    if (handler) handler(event);
    return;
  }
  // Goes before the key switch, so that Escape, Return or a soft key acts on an open popup and not
  // on the dialog behind it.
  if (PopupInput(top, event)) return;
  InputEvent e = event;
  // Space is handled as a typed character, so a focused control gets it as WM_CHAR rather than
  // WM_KEYDOWN.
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
      // Runs under the lock, so the control leaves its message to the dialog in notify, and Notify
      // sends it after the release.
      used = e.type == InputEvent::Type::Char ? ControlInput(*f, WM_CHAR, e.character, notify)
                                              : ControlInput(*f, WM_KEYDOWN, e.key, notify);
    }
  }
  Notify(notify);
  // Up and Down go from control to control where the control has no use for them.
  if (!used && e.type == InputEvent::Type::Key && (e.key == VK_UP || e.key == VK_DOWN)) {
    // With no focused control, used stays false, so the arrows move the focus then too.
    MoveFocus(top, e.key == VK_DOWN ? 1 : -1);
  }
}

// Runs until the window on top (a dialog or a box) has ended.
void RunLoop(HWND window) {
  // Each pass checks for the end first, then handles one posted entry, and draws only when the
  // queue is empty. Entries left when a dialog ends stay queued for the loop beneath it. A message
  // handled here may open another dialog, whose own RunLoop then works on the same queue until it
  // ends.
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
        // The screen is copied under the lock so that Draw and a blocking ReadInput run without
        // it, leaving other threads free to post.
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
    // While something is on the stack, only the thread that pushed last may push more; on an empty
    // stack any thread may start and becomes the loop thread.
    if (!gModal.empty() && gLoopThread != std::this_thread::get_id()) return false;
    previous = gModal.empty() ? nullptr : gModal.back();
    gModal.push_back(window);
    gLoopThread = std::this_thread::get_id();
    Window* p = Lookup(previous);
    // A box or an empty stack gives null, and then neither this function nor PopModal sends an
    // activation message.
    if (!p || p->kind != WindowKind::Dialog) previous = nullptr;
  }
  if (previous) {
    SendMessageW(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
  }
  return true;
}

// Reads the result before erasing, because w points into the table. The controls and the menu bar
// go with their dialog. The window beneath is activated again unless it was ended in the meantime.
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

void SetHiddenInputHandler(std::function<void(const InputEvent&)> handler) {
  std::lock_guard lock(gMutex);
  gHiddenInput = std::move(handler);
}

void PostInput(const InputEvent& event) {
  {
    std::lock_guard lock(gMutex);
    // An entry with input set goes to HandleInput, which picks the target when the entry is
    // handled, so no window is named here.
    gPosted.push_back(Posted{nullptr, 0, 0, 0, event});
  }
  WakeRenderer();
}

// Blocks until EndDialog has marked the dialog, then returns the result given there. Returns -1
// for a null template or procedure, or when another thread is running the modal loop.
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
      // Links the pair in both directions: for an edit field followed by an auto-buddy up-down,
      // the up-down's buddy is the field and the field's spinner is the up-down. A control without
      // a buddy looks up null and finds nothing.
      if (Window* b = Lookup(Lookup(handle)->buddy)) b->spinner = handle;
      Lookup(window)->controls.push_back(handle);
      previous = handle;
    }
    first = FirstFocusable(*Lookup(window));
  }
  HWND previous;
  if (!PushModal(window, previous)) {
    std::lock_guard lock(gMutex);
    // No message has been sent yet, so erasing the entries undoes everything.
    for (HWND c : Lookup(window)->controls) gWindows.erase(Key(c));
    gWindows.erase(Key(window));
    return -1;
  }
  // A nonzero answer asks for the focus on the first focusable control; zero leaves the focus as
  // the procedure set it.
  const INT_PTR focusFirst = SendMessageW(window, WM_INITDIALOG,
                                          reinterpret_cast<WPARAM>(first), parameter);
  bool ended;
  {
    std::lock_guard lock(gMutex);
    Window* d = Lookup(window);
    // A procedure may call EndDialog during WM_INITDIALOG. The dialog then gets neither focus nor
    // activation, and RunLoop returns at once.
    if (focusFirst && !d->ended) d->focus = first;
    ended = d->ended;
  }
  if (!ended) SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
  RunLoop(window);
  return PopModal(window, previous);
}

bool ModalBoxThread() {
  std::lock_guard lock(gMutex);
  // gLoopThread keeps its last value after the stack empties, so the thread alone would not prove
  // that a loop is running.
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
  // When another thread runs the loop the box is not shown, and the caller gets IDOK just as if it
  // had been answered.
  if (!PushModal(box, previous)) {
    std::lock_guard lock(gMutex);
    gWindows.erase(Key(box));
    return IDOK;
  }
  RunLoop(box);
  return static_cast<int>(PopModal(box, previous));
}

// Marks the dialog but erases nothing, so its procedure can still use the dialog and its controls
// after this call; PopModal removes them once the loop has returned. The wake makes a loop waiting
// for input notice the mark.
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

}  // namespace platform
