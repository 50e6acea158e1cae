// The dialog manager's state (DialogState.h) and the screen model drawn from
// it: the window table's lookups, the renderer and the status line.
#include "platform/ui/DialogState.h"

#include <utility>

#include "platform/ui/HeadlessRenderer.h"

namespace platform {

namespace detail {

std::mutex gMutex;
std::map<uintptr_t, Window> gWindows;
// Handles count upwards and are not reused, so a stale handle finds nothing instead of a newer
// window. Zero is not handed out, which lets null mean no window.
uintptr_t gNextHandle = 0x1000;
std::vector<HWND> gModal;
// Meaningful only while gModal is not empty.
std::thread::id gLoopThread;
std::deque<Posted> gPosted;
std::shared_ptr<Renderer> gRenderer;
std::map<int, MenuTemplate> gMenus;
std::map<int, std::wstring> gStrings;
std::wstring gStatus;
std::function<void(const InputEvent&)> gHiddenInput;
std::map<int, DialogTemplate> gDialogs;

namespace {

// Gives one star per character, so "abc" in a password field reaches the screen model as "***"
// while the window keeps the real text.
std::wstring Masked(const Window& w) {
  if (w.control == ControlKind::Edit && (w.style & ES_PASSWORD)) {
    return std::wstring(w.text.size(), L'*');
  }
  return w.text;
}

}  // namespace

uintptr_t Key(HWND window) { return reinterpret_cast<uintptr_t>(window); }

// The pointer leads into a map node: adding windows leaves it valid, erasing this window does not.
// Use it only while the lock is held.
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
  // Covers both a renderer that was not set and one set to null, so callers need no null check.
  if (!gRenderer) {
    gRenderer = std::make_shared<HeadlessRenderer>(HeadlessRenderer::Settings{{}, true});
  }
  return gRenderer;
}

void WakeRenderer() {
  std::shared_ptr<Renderer> renderer;
  {
    std::lock_guard lock(gMutex);
    // The shared copy keeps the renderer alive if SetRenderer replaces it during the call, and
    // lets Wake run without gMutex held.
    renderer = RendererLocked();
  }
  renderer->Wake();
}

ScreenModel SnapshotLocked() {
  ScreenModel screen;
  screen.status = gStatus;
  // Goes from bottom to top, so dialogs keep their stacking order and the topmost box is the one
  // that remains. The contents are copied, which allows drawing without the lock.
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
        // A list box shows its selected line as its text, or nothing while the selection is -1.
        cv.text = k.selection >= 0 ? k.lines[k.selection] : L"";
      }
      view.controls.push_back(std::move(cv));
    }
    if (const Window* b = Lookup(w->bar)) {
      view.barVisible = b->visible;
      for (const auto& item : b->menu.items) view.softKeys.push_back(item.text);
      view.openPopup = b->openPopup;
      // Popup items are filled in only while a popup is open, since openPopup is the index of the
      // soft key it belongs to.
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

}  // namespace detail

using namespace detail;

// The pointer leads into this view's own vector, so it is good only as long as the view. Null
// means no such control.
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

void SetStatusLine(std::wstring text) {
  {
    std::lock_guard lock(gMutex);
    gStatus = std::move(text);
  }
  // Makes a waiting ReadInput return, so that the loop draws again with the new text.
  WakeRenderer();
}

void SetRenderer(std::shared_ptr<Renderer> renderer) {
  std::lock_guard lock(gMutex);
  // The modal loop asks for the renderer on each drawing pass, so a replacement is used from the
  // next pass on.
  gRenderer = std::move(renderer);
}

ScreenModel CurrentScreen() {
  std::lock_guard lock(gMutex);
  return SnapshotLocked();
}

}  // namespace platform
