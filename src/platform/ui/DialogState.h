// The dialog manager's state, shared by its parts: the window table with its
// windows, the posted messages, the modal stack, the registered templates and
// texts, all under one lock. Internal to the dialog manager; the program sees
// Window.h and Renderer.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"

namespace platform::detail {

// A single-line edit field takes this many characters until EM_LIMITTEXT.
inline constexpr size_t kDefaultEditLimit = 30000;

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

// One table of windows under one lock; no dialog procedure is ever called with
// the lock held, because a procedure may run a nested modal loop and other
// threads must still be able to post meanwhile. Functions named ...Locked
// expect the lock held.
extern std::mutex gMutex;
extern std::map<uintptr_t, Window> gWindows;
extern uintptr_t gNextHandle;
extern std::vector<HWND> gModal;  // bottom to top
extern std::thread::id gLoopThread;
extern std::deque<Posted> gPosted;
extern std::shared_ptr<Renderer> gRenderer;
extern std::map<int, MenuTemplate> gMenus;
extern std::map<int, std::wstring> gStrings;
extern std::wstring gStatus;
extern std::function<void(const InputEvent&)> gHiddenInput;
// Dialog templates stay where they are once registered (a node map), so the
// pointers LoadResource hands out remain good.
extern std::map<int, DialogTemplate> gDialogs;

// The window table (DialogState.cpp). Lookup, NewWindow and the ...Locked ones
// want the lock held.
uintptr_t Key(HWND window);
Window* Lookup(HWND window);
HWND NewWindow(Window window);
std::shared_ptr<Renderer> RendererLocked();
ScreenModel SnapshotLocked();
// Takes the lock itself, so never with it held.
void WakeRenderer();

// Controls (DialogControls.cpp). These three want the lock held; what the
// dialog is to be told they leave in `notify`, for Notify once it is released.
HWND FirstFocusable(const Window& dialog);
bool ControlInput(Window& w, UINT message, WPARAM wparam,
                  std::optional<Notification>& notify);
LRESULT ControlMessage(Window& w, UINT message, WPARAM wparam, LPARAM lparam,
                       std::optional<Notification>& notify);
// Without the lock held: these take it themselves or send messages.
void Notify(const std::optional<Notification>& notify);
void MoveFocus(HWND dialog, int step);

// Soft keys and their pop-ups (DialogSoftKeys.cpp); without the lock held.
void PressSoftKey(HWND dialog, int index);
void Back(HWND dialog);
bool PopupInput(HWND dialog, const InputEvent& event);

}  // namespace platform::detail
