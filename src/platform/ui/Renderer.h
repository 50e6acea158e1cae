// What the dialog manager shows and which input it takes. A renderer draws the
// screen model and reads the user's keys; the manager calls both on the thread
// that runs the modal loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Window.h"

namespace platform {

struct ControlView {
  HWND window;
  int id;
  ControlKind kind;
  std::wstring text;  // as drawn: a password field shows one '*' per character
  int x;              // dialog units
  int y;
  int width;
  int height;
  DWORD style;
  bool visible;
  bool focused;
  bool checked;
  std::vector<std::wstring> lines;  // a list box's lines
  int selection;                    // a list box's selected line, -1 none
  bool spinner;                     // a list box turned by an up-down control
  int bitmap;
};

struct DialogView {
  HWND window;
  std::wstring title;
  bool visible;
  bool fullScreen;
  int width;
  int height;
  std::vector<ControlView> controls;
  std::vector<std::wstring> softKeys;  // left, right; empty without a bar
  bool barVisible;
  int openPopup;  // the soft key whose popup is open, -1 none
  std::vector<std::wstring> popupItems;
  int popupSelection;

  const ControlView* Control(int id) const;
  const ControlView* Focused() const;
};

struct BoxView {
  std::wstring text;
  std::wstring caption;
};

// The modal windows from the bottom up: the last one takes the input.
struct ScreenModel {
  std::vector<DialogView> dialogs;
  std::optional<BoxView> box;  // a message box on top of them all
  std::wstring status;         // shown while no dialog is visible

  const DialogView* Top() const { return dialogs.empty() ? nullptr : &dialogs.back(); }
};

struct InputEvent {
  enum class Type { Key, Char, Close };
  Type type;
  UINT key;  // Key: a virtual key
  bool shift;
  wchar_t character;  // Char

  static InputEvent KeyPress(UINT key, bool shift = false) {
    return {Type::Key, key, shift, 0};
  }
  static InputEvent Character(wchar_t c) { return {Type::Char, 0, false, c}; }
  // The terminal went away or the process is asked to end: WM_CLOSE.
  static InputEvent CloseRequest() { return {Type::Close, 0, false, 0}; }
};

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void Draw(const ScreenModel& screen) = 0;
  // Waits for the next input. Returns nothing when Wake was called (from any
  // thread) or the renderer has nothing to hand over yet; the loop then looks
  // at its posted messages and asks again. A Wake before the call counts.
  virtual std::optional<InputEvent> ReadInput() = 0;
  virtual void Wake() = 0;
};

// The renderer the next modal loops use; null restores the default, a
// headless renderer that waits for posted messages only and answers message
// boxes at once.
void SetRenderer(std::shared_ptr<Renderer> renderer);
// The screen as it is now, from any thread.
ScreenModel CurrentScreen();
// Hands an input event to the running modal loop, from any thread.
void PostInput(const InputEvent& event);
// The line a renderer shows while no dialog is visible (a hidden dialog goes
// on running), from any thread.
void SetStatusLine(std::wstring text);
// Takes the input that arrives while the top dialog is hidden (it would go
// nowhere otherwise), on the loop's thread; null drops it again.
void SetHiddenInputHandler(std::function<void(const InputEvent&)> handler);

}  // namespace platform
