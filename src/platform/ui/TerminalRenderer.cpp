/*
 * Shows a ScreenModel through ncurses and turns keys, mouse clicks and a hang-up into InputEvents.
 * Open sets up the terminal and a pipe. Draw paints what LayOut returns and keeps that layout,
 * which ReadInput then uses to match a click to a soft key. ReadInput sleeps on both the pipe and
 * standard input, so a byte written by Wake ends its wait. It may return no event at all, and the
 * caller is then expected to carry on and call again.
 */
#include "platform/ui/TerminalRenderer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>

// Has to stand before the include, as the header declares the wide-character calls used below,
// such as get_wch, only when it is set.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace platform {

// Owns the screen and both pipe ends. Each starts as "not there", so when Open gives up halfway
// the destructor releases just what was obtained.
struct TerminalRenderer::Terminal {
  SCREEN* screen = nullptr;
  int wakeRead = -1;
  int wakeWrite = -1;

  ~Terminal() {
    if (screen) {
      // endwin gives the terminal its normal modes back and needs the screen, so it comes before
      // delscreen frees it.
      endwin();
      delscreen(screen);
    }
    if (wakeRead >= 0) close(wakeRead);
    if (wakeWrite >= 0) close(wakeWrite);
  }
};

namespace {

// kind says how to read key: OK means a character, otherwise it is one of ncurses' KEY_ codes. The
// two number ranges overlap, so they need separate switches.
std::optional<InputEvent> MapKey(int kind, wint_t key) {
  if (kind == OK) {
    switch (key) {
      case L'\t': return InputEvent::KeyPress(VK_TAB);
      case L'\r':
      case L'\n': return InputEvent::KeyPress(VK_RETURN);
      case 27: return InputEvent::KeyPress(VK_ESCAPE);
      case 8:
      case 127: return InputEvent::KeyPress(VK_ESCAPE);  // Backspace is the Back key
      case L' ': return InputEvent::KeyPress(VK_SPACE);
      default:
        // Drops the remaining control codes, such as Ctrl-A (1), which would otherwise arrive as
        // typed text.
        if (key < 0x20) return std::nullopt;
        return InputEvent::Character(static_cast<wchar_t>(key));
    }
  }
  switch (key) {
    case KEY_F(1): return InputEvent::KeyPress(VK_F1);
    case KEY_F(2): return InputEvent::KeyPress(VK_F2);
    case KEY_BTAB: return InputEvent::KeyPress(VK_TAB, true);
    case KEY_UP: return InputEvent::KeyPress(VK_UP);
    case KEY_DOWN: return InputEvent::KeyPress(VK_DOWN);
    case KEY_LEFT: return InputEvent::KeyPress(VK_LEFT);
    case KEY_RIGHT: return InputEvent::KeyPress(VK_RIGHT);
    case KEY_HOME: return InputEvent::KeyPress(VK_HOME);
    case KEY_END: return InputEvent::KeyPress(VK_END);
    case KEY_DC: return InputEvent::KeyPress(VK_DELETE);
    case KEY_ENTER: return InputEvent::KeyPress(VK_RETURN);
    case KEY_BACKSPACE: return InputEvent::KeyPress(VK_ESCAPE);
    default: return std::nullopt;
  }
}

}  // namespace

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

std::shared_ptr<TerminalRenderer> TerminalRenderer::Open(const LayoutSettings& settings) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return nullptr;
  auto terminal = std::make_unique<Terminal>();
  int pipeEnds[2];
  // Non-blocking on both ends: ReadInput can drain the pipe until it is empty, and Wake never
  // stalls on a full one.
  if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  terminal->wakeRead = pipeEnds[0];
  terminal->wakeWrite = pipeEnds[1];
  // Wide characters need the user's character set, not the C locale's.
  std::setlocale(LC_CTYPE, "");
  // newterm returns null for an unknown terminal type, where initscr would end the program.
  terminal->screen = newterm(nullptr, stdout, stdin);
  if (!terminal->screen) return nullptr;
  set_term(terminal->screen);
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // get_wch now returns ERR at once when no key waits, which leaves the waiting to poll in
  // ReadInput.
  nodelay(stdscr, TRUE);
  // An escape sequence starts with the same byte as the Escape key. ncurses waits 25 ms for the
  // rest before it reports Escape alone.
  set_escdelay(25);
  mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr);
  // No waiting to join press and release into a click, so a press is reported straight away.
  mouseinterval(0);
  return std::shared_ptr<TerminalRenderer>(new TerminalRenderer(std::move(terminal), settings));
}

TerminalRenderer::TerminalRenderer(std::unique_ptr<Terminal> t, const LayoutSettings& chosen)
    : terminal(std::move(t)), settings(chosen) {}

// Defined here because unique_ptr can destroy a Terminal only where the type is complete.
TerminalRenderer::~TerminalRenderer() = default;

void TerminalRenderer::Draw(const ScreenModel& screen) {
  int rows;
  int columns;
  getmaxyx(stdscr, rows, columns);
  // The size is asked for at each call, so a resized terminal is laid out anew. LayOut also
  // updates scroll, which carries over to the next call.
  last = LayOut(screen, columns, rows, scroll, settings);
  erase();
  for (int r = 0; r < rows; ++r) {
    const std::wstring& line = last.rows[r];
    const std::string& marks = last.marks[r];
    // Each row is written in runs of equal marks, one attribute per run. With marks "rrr  " the
    // run 0 to 3 is reversed and 3 to 5 normal.
    int start = 0;
    while (start < columns) {
      int end = start;
      while (end < columns && marks[end] == marks[start]) ++end;
      // Writing the bottom-right cell would scroll the screen: that cell is
      // inserted instead, which moves nothing on.
      const bool corner = r == rows - 1 && end == columns;
      const int count = corner ? end - start - 1 : end - start;
      attrset(marks[start] == 'r' ? A_REVERSE : A_NORMAL);
      if (count > 0) mvaddnwstr(r, start, line.c_str() + start, count);
      // On 80 columns a last run from 60 writes 19 cells, up to column 78, and column 79 is
      // inserted here.
      if (corner) mvins_nwstr(r, columns - 1, line.c_str() + columns - 1, 1);
      start = end;
    }
  }
  attrset(A_NORMAL);
  if (last.cursorRow >= 0) {
    curs_set(1);
    move(last.cursorRow, last.cursorColumn);
  } else {
    curs_set(0);
  }
  refresh();
}

std::optional<InputEvent> TerminalRenderer::ReadInput() {
  // Keys ncurses has read ahead come first.
  wint_t key;
  int kind = get_wch(&key);
  if (kind == ERR) {
    pollfd fds[2] = {{terminal->wakeRead, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // After a hang-up only the pipe is watched. A closed input is ready all the time, so poll
    // would return at once again and again.
    const int count = hungUp ? 1 : 2;
    if (poll(fds, count, -1) < 0) return std::nullopt;  // a signal: look again
    if (fds[0].revents & POLLIN) {
      char drain[64];
      // Empties the pipe, so several wake-ups that piled up cause one return.
      while (read(terminal->wakeRead, drain, sizeof drain) > 0) {
      }
      return std::nullopt;
    }
    if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
      hungUp = true;
      return InputEvent::CloseRequest();
    }
    kind = get_wch(&key);
    // The bytes that arrived may not make up a whole key yet.
    if (kind == ERR) return std::nullopt;
  }
  if (kind == KEY_CODE_YES && key == KEY_MOUSE) {
    MEVENT event;
    if (getmouse(&event) != OK) return std::nullopt;
    // The click is matched against the layout drawn last, which is the picture the user clicked
    // on.
    const int softKey = SoftKeyAt(last, event.x, event.y);
    if (softKey < 0) return std::nullopt;
    return InputEvent::KeyPress(softKey == 0 ? VK_F1 : VK_F2);
  }
  if (kind == KEY_CODE_YES && key == KEY_RESIZE) return std::nullopt;  // drawn anew
  if (auto event = MapKey(kind, key)) return event;
  return std::nullopt;
}

void TerminalRenderer::Wake() {
  // The value is never looked at; only the arrival of a byte counts.
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing is lost when this one fails.
  [[maybe_unused]] const auto written = write(terminal->wakeWrite, &byte, 1);
}

}  // namespace platform
