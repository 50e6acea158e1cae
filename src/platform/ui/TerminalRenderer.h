// The dialogs in a terminal, drawn with ncurses. F1 and F2 are the soft keys
// (a mouse click on a soft key counts the same where the terminal reports
// one), Escape and Backspace are the Back key; the terminal going away is a
// close request. Only the thread that runs the modal loop draws and reads;
// Wake may come from any thread.
#pragma once

#include <memory>

#include "platform/ui/Renderer.h"
#include "platform/ui/TextLayout.h"

namespace platform {

// Whether standard error is a terminal: in a terminal run the renderer owns
// it, and text written there would land in the dialog's picture.
bool StandardErrorIsTerminal();

class TerminalRenderer : public Renderer {
 public:
  // Takes the terminal on standard input and output over; null when either is
  // no terminal or the terminal type is unknown.
  static std::shared_ptr<TerminalRenderer> Open(const LayoutSettings& settings = {});
  ~TerminalRenderer() override;
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  void Draw(const ScreenModel& screen) override;
  std::optional<InputEvent> ReadInput() override;
  void Wake() override;

 private:
  struct Terminal;
  TerminalRenderer(std::unique_ptr<Terminal> terminal, const LayoutSettings& settings);

  std::unique_ptr<Terminal> terminal;
  const LayoutSettings settings;
  int scroll = 0;
  TextLayout last;
  bool hungUp = false;
};

}  // namespace platform
