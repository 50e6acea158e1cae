#include "platform/display/HomeScreen.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/display/Font.h"
#include "platform/display/VirtualDevice.h"
#include "platform/input/Input.h"
#include "platform/thread/Thread.h"

namespace platform {

namespace {

constexpr std::array kColours{kStatusBackground, kStatusText,    kTextBackground,
                              kTextColour,       kPadBackground, kInk};

constexpr bool ColoursDistinct() {
  for (size_t i = 0; i < kColours.size(); ++i) {
    for (size_t j = i + 1; j < kColours.size(); ++j) {
      if (kColours[i] == kColours[j]) return false;
    }
  }
  return true;
}
static_assert(ColoursDistinct(), "each part of the screen must be told apart by its pixels");

constexpr int kMargin = 4;
constexpr int kNameClockGap = 8;
// The status line is the top tenth of the screen; its text keeps a pixel
// clear above and below, and the clock takes at most half its width.
constexpr int kStatusShare = 10;
constexpr int kStatusBorder = 1;
// Typed text grows in whole scale steps with the screen, one step for each
// 20 cells of width, as long as 4 lines still fit.
constexpr int kWantedColumns = 20;
constexpr int kWantedRows = 4;
constexpr int kInkSize = 2;
constexpr std::string_view kClockFormat = "%H:%M:%S";
constexpr int kClockLength = 8;  // "HH:MM:SS"

// ---------------------------------------------------------------- keyboard

struct OemKey {
  uint8_t vk;
  char plain;
  char shifted;
};

// The punctuation keys of the US layout, VK_OEM_1 to VK_OEM_3 and VK_OEM_4 to
// VK_OEM_7.
constexpr std::array<OemKey, 11> kOemKeys{{
    {0xBA, ';', ':'},
    {0xBB, '=', '+'},
    {0xBC, ',', '<'},
    {0xBD, '-', '_'},
    {0xBE, '.', '>'},
    {0xBF, '/', '?'},
    {0xC0, '`', '~'},
    {0xDB, '[', '{'},
    {0xDC, '\\', '|'},
    {0xDD, ']', '}'},
    {0xDE, '\'', '"'},
}};

// The symbols on the digit keys 0 to 9 with Shift.
constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";

// ---------------------------------------------------------------- geometry

struct CellPos {
  int row = 0;
  int column = 0;
};

struct Geometry {
  PixelRect status;
  PixelRect clock;
  PixelRect text;
  PixelRect pad;
  int statusScale = 1;
  int textScale = 1;
  int columns = 1;
  int rows = 1;
  int nameX = 0;
  int nameY = 0;
  int nameLength = 0;

  PixelRect Cell(CellPos pos) const {
    const int width = kCellWidth * textScale;
    const int height = kCellHeight * textScale;
    return {text.x + kMargin + pos.column * width, text.y + kMargin + pos.row * height, width,
            height};
  }
};

PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

void LayOutStatus(Geometry& g, int width, int statusHeight) {
  g.statusScale = std::max(1, std::min((statusHeight - 2 * kStatusBorder) / kCellHeight,
                                       width / 2 / TextWidth(kClockLength, 1)));
  const int clockWidth = TextWidth(kClockLength, g.statusScale);
  const int top = std::max(0, (statusHeight - kGlyphHeight * g.statusScale) / 2);
  g.clock = Intersect({width - kMargin - clockWidth, top, clockWidth, kCellHeight * g.statusScale},
                      g.status);
  g.nameX = kMargin;
  g.nameY = top;
  const int nameSpace = g.clock.x - kNameClockGap - g.nameX;
  g.nameLength = std::max(0, nameSpace / (kCellWidth * g.statusScale));
}

void LayOutText(Geometry& g, int width) {
  g.textScale = std::max(1, std::min(width / (kWantedColumns * kCellWidth),
                                     g.text.height / (kWantedRows * kCellHeight)));
  g.columns = std::max(1, (g.text.width - 2 * kMargin) / (kCellWidth * g.textScale));
  g.rows = std::max(1, (g.text.height - 2 * kMargin) / (kCellHeight * g.textScale));
}

Geometry LayOut(int width, int height) {
  Geometry g;
  const int statusHeight = std::max(1, height / kStatusShare);
  const int padTop = height / 2;
  g.status = {0, 0, width, statusHeight};
  g.text = {0, statusHeight, width, std::max(0, padTop - statusHeight)};
  g.pad = {0, padTop, width, height - padTop};
  LayOutStatus(g, width, statusHeight);
  LayOutText(g, width);
  return g;
}

// ---------------------------------------------------------------- text layout

struct TextLayout {
  std::vector<CellPos> cells;  // one per character; a '\n' sits where it ends its line
  int lines = 1;
};

// A line wraps only when another character follows on it, so a full line
// ended by Return takes one line, not two.
TextLayout Place(std::string_view text, int columns) {
  TextLayout layout;
  layout.cells.reserve(text.size());
  CellPos at;
  for (char c : text) {
    if (c == '\n') {
      layout.cells.push_back(at);
      at = {at.row + 1, 0};
      continue;
    }
    if (at.column == columns) at = {at.row + 1, 0};
    layout.cells.push_back(at);
    ++at.column;
  }
  layout.lines = at.row + 1;
  return layout;
}

// The index of the first character that belongs to line `line` or later.
size_t LineStart(const TextLayout& layout, int line) {
  const auto it = std::find_if(layout.cells.begin(), layout.cells.end(),
                               [line](const CellPos& cell) { return cell.row >= line; });
  return static_cast<size_t>(it - layout.cells.begin());
}

// ---------------------------------------------------------------- drawing

void FillRect(VirtualDevice& device, const PixelRect& rect, uint16_t colour) {
  const PixelRect visible = Intersect(rect, {0, 0, device.Width(), device.Height()});
  for (int y = visible.y; y < visible.y + visible.height; ++y) {
    for (int x = visible.x; x < visible.x + visible.width; ++x) device.SetPixel(x, y, colour);
  }
}

struct Point {
  int x = 0;
  int y = 0;
};

// Liang-Barsky: cuts the segment a-b to the pixels of `rect`. Pointer
// coordinates are not bounded, so the cut comes before any stepping.
bool ClipSegment(const PixelRect& rect, Point& a, Point& b) {
  if (rect.width <= 0 || rect.height <= 0) return false;
  const double x0 = a.x, y0 = a.y;
  const double dx = static_cast<double>(b.x) - x0, dy = static_cast<double>(b.y) - y0;
  const std::array<double, 4> p{-dx, dx, -dy, dy};
  const std::array<double, 4> q{x0 - rect.x, rect.x + rect.width - 1 - x0, y0 - rect.y,
                                rect.y + rect.height - 1 - y0};
  double enter = 0.0, leave = 1.0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0.0) {
      enter = std::max(enter, t);  // entering across this edge
    } else {
      leave = std::min(leave, t);
    }
  }
  if (enter > leave) return false;
  a = {static_cast<int>(std::lround(x0 + enter * dx)),
       static_cast<int>(std::lround(y0 + enter * dy))};
  b = {static_cast<int>(std::lround(x0 + leave * dx)),
       static_cast<int>(std::lround(y0 + leave * dy))};
  return true;
}

std::string LocalClockText() {
  // The same clock as the tick's wake-up (NextSecond): time() reads a coarse
  // clock that can still be in the last second just after the wake, and the
  // clock would then show a second late until the next tick.
  using namespace std::chrono;
  const std::time_t now = system_clock::to_time_t(floor<seconds>(system_clock::now()));
  std::tm local{};
  std::array<char, kClockLength + 1> text{};
  if (!localtime_r(&now, &local) ||
      std::strftime(text.data(), text.size(), kClockFormat.data(), &local) == 0) {
    return "--:--:--";
  }
  return text.data();
}

std::chrono::system_clock::time_point NextSecond() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()) + seconds(1);
}

}  // namespace

// Caps Lock is not honoured: the device keeps only which keys are held, no
// toggle, and viewers cannot press it (the server drops its keysym), so every
// character a viewer types arrives as its key with the Shift state the US
// layout gives it. Control and Alt do not change the character either: viewers
// on other layouts send AltGr as Control+Alt around a character whose key and
// Shift the server has already chosen, and that character should show.
char UsLayoutChar(uint8_t vk, bool shift) {
  if (vk == ' ') return ' ';
  if (vk >= '0' && vk <= '9') return shift ? kShiftedDigits[vk - '0'] : static_cast<char>(vk);
  if (vk >= 'A' && vk <= 'Z') {
    return shift ? static_cast<char>(vk) : static_cast<char>(vk - 'A' + 'a');
  }
  for (const OemKey& key : kOemKeys) {
    if (key.vk == vk) return shift ? key.shifted : key.plain;
  }
  return 0;
}

// Lock order: `mutex` first, then the device's FrameLock(). The device calls
// the listeners with none of its own locks held.
struct HomeScreen::State {
  State(VirtualDevice& target, std::string deviceName)
      : device(target),
        name(std::move(deviceName)),
        geometry(LayOut(target.Width(), target.Height())) {}

  VirtualDevice& device;
  const std::string name;
  const Geometry geometry;

  mutable std::mutex mutex;
  std::condition_variable clockWake;
  bool running = false;
  std::string text;
  bool penDown = false;
  Point pen;
  std::string clockShown;
  Thread clock;

  // Each of these runs with `mutex` held; those that only draw, with the
  // frame lock as well.
  void DrawAll();
  void DrawStatus();
  void DrawClock();
  void DrawTextArea();
  void DrawCell(CellPos pos, char c);
  void EraseCell(CellPos pos);
  void Type(char c);
  void Backspace();
  void Stamp(Point at);
  void DrawSegment(Point from, Point to);

  int ClockLoop();
  void OnKey(const KeyEventRecord& event);
  void OnPointer(const PointerEventRecord& event);
};

void HomeScreen::State::DrawAll() {
  std::lock_guard frame(device.FrameLock());
  DrawStatus();
  DrawTextArea();
  FillRect(device, geometry.pad, kPadBackground);
}

void HomeScreen::State::DrawStatus() {
  FillRect(device, geometry.status, kStatusBackground);
  const std::string_view shown =
      std::string_view(name).substr(0, static_cast<size_t>(geometry.nameLength));
  platform::DrawText(device, geometry.nameX, geometry.nameY, shown, kStatusText,
                     geometry.statusScale);
  DrawClock();
}

void HomeScreen::State::DrawClock() {
  clockShown = LocalClockText();
  FillRect(device, geometry.clock, kStatusBackground);
  platform::DrawText(device, geometry.clock.x, geometry.clock.y, clockShown, kStatusText,
                     geometry.statusScale);
}

void HomeScreen::State::DrawTextArea() {
  FillRect(device, geometry.text, kTextBackground);
  const TextLayout layout = Place(text, geometry.columns);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') DrawCell(layout.cells[i], text[i]);
  }
}

void HomeScreen::State::DrawCell(CellPos pos, char c) {
  const PixelRect cell = geometry.Cell(pos);
  platform::DrawText(device, cell.x, cell.y, std::string_view(&c, 1), kTextColour,
                     geometry.textScale);
}

void HomeScreen::State::EraseCell(CellPos pos) {
  FillRect(device, geometry.Cell(pos), kTextBackground);
}

void HomeScreen::State::Type(char c) {
  text.push_back(c);
  const TextLayout layout = Place(text, geometry.columns);
  std::lock_guard frame(device.FrameLock());
  if (layout.lines > geometry.rows) {
    // Full: the oldest lines scroll out and are dropped, which also keeps
    // the text bounded however long a viewer types.
    text.erase(0, LineStart(layout, layout.lines - geometry.rows));
    DrawTextArea();
  } else if (c != '\n') {
    DrawCell(layout.cells.back(), c);
  }
}

void HomeScreen::State::Backspace() {
  if (text.empty()) return;
  const CellPos last = Place(text, geometry.columns).cells.back();
  const char removed = text.back();
  text.pop_back();
  if (removed == '\n') return;  // the cursor goes back a line; no pixel changes
  std::lock_guard frame(device.FrameLock());
  EraseCell(last);
}

void HomeScreen::State::Stamp(Point at) {
  for (int dy = 0; dy < kInkSize; ++dy) {
    for (int dx = 0; dx < kInkSize; ++dx) {
      if (geometry.pad.Contains(at.x + dx, at.y + dy)) device.SetPixel(at.x + dx, at.y + dy, kInk);
    }
  }
}

// Bresenham, over the part of the segment that lies on the pad.
void HomeScreen::State::DrawSegment(Point from, Point to) {
  if (!ClipSegment(geometry.pad, from, to)) return;
  const int dx = std::abs(to.x - from.x), sx = from.x < to.x ? 1 : -1;
  const int dy = -std::abs(to.y - from.y), sy = from.y < to.y ? 1 : -1;
  int error = dx + dy;
  for (Point at = from;;) {
    Stamp(at);
    if (at.x == to.x && at.y == to.y) break;
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      at.x += sx;
    }
    if (twice <= dx) {
      error += dx;
      at.y += sy;
    }
  }
}

int HomeScreen::State::ClockLoop() {
  std::unique_lock lock(mutex);
  while (running) {
    clockWake.wait_until(lock, NextSecond(), [this] { return !running; });
    if (!running) break;
    // Woken at a second's start; a wake that came early, or a clock set
    // back, shows the same text and draws nothing.
    if (LocalClockText() == clockShown) continue;
    std::lock_guard frame(device.FrameLock());
    DrawClock();
  }
  return 0;
}

void HomeScreen::State::OnKey(const KeyEventRecord& event) {
  if (event.flags & KEYEVENTF_KEYUP) return;
  const bool shift = device.IsKeyDown(VK_SHIFT);
  std::lock_guard lock(mutex);
  if (!running) return;
  if (event.vk == VK_BACK) {
    Backspace();
  } else if (event.vk == VK_RETURN) {
    Type('\n');
  } else if (const char c = UsLayoutChar(event.vk, shift)) {
    Type(c);
  }
}

// Button flags say the button's state at the event's point (the server sends
// them on every change of any button, so a left-down may repeat while the
// left button is held), and plain moves carry none. Relative events have no
// point of their own; their buttons act where the pen last was.
void HomeScreen::State::OnPointer(const PointerEventRecord& event) {
  std::lock_guard lock(mutex);
  if (!running) return;
  const bool absolute = (event.flags & MOUSEEVENTF_ABSOLUTE) != 0;
  const Point at = absolute ? Point{event.x, event.y} : pen;
  std::lock_guard frame(device.FrameLock());
  if (event.flags & MOUSEEVENTF_LEFTDOWN) {
    DrawSegment(penDown ? pen : at, at);  // a new stroke starts with a dot
    penDown = true;
  } else if (event.flags & MOUSEEVENTF_LEFTUP) {
    if (penDown) DrawSegment(pen, at);
    penDown = false;
  } else if (penDown) {
    DrawSegment(pen, at);
  }
  if (event.flags & MOUSEEVENTF_RIGHTDOWN) FillRect(device, geometry.pad, kPadBackground);
  pen = at;
}

// ---------------------------------------------------------------- HomeScreen

HomeScreen::HomeScreen(VirtualDevice& device, std::string deviceName)
    : state(std::make_shared<State>(device, std::move(deviceName))) {}

HomeScreen::~HomeScreen() { Stop(); }

bool HomeScreen::Start() {
  State& s = *state;
  {
    std::lock_guard lock(s.mutex);
    if (s.running) return false;
    s.running = true;
    s.penDown = false;
    s.DrawAll();
  }
  if (!s.clock.Create([&s] { return s.ClockLoop(); })) {
    std::lock_guard lock(s.mutex);
    s.running = false;
    return false;
  }
  std::weak_ptr<State> weak = state;
  s.device.SetListeners(
      [weak](const KeyEventRecord& event) {
        if (auto alive = weak.lock()) alive->OnKey(event);
      },
      [weak](const PointerEventRecord& event) {
        if (auto alive = weak.lock()) alive->OnPointer(event);
      });
  return true;
}

void HomeScreen::Stop() {
  State& s = *state;
  {
    std::lock_guard lock(s.mutex);
    if (!s.running) return;
    s.running = false;
  }
  s.device.SetListeners(nullptr, nullptr);
  s.clockWake.notify_all();
  s.clock.Join();
}

std::string HomeScreen::TypedText() const {
  std::lock_guard lock(state->mutex);
  return state->text;
}

PixelRect HomeScreen::StatusRect() const { return state->geometry.status; }
PixelRect HomeScreen::ClockRect() const { return state->geometry.clock; }
PixelRect HomeScreen::TextRect() const { return state->geometry.text; }
PixelRect HomeScreen::PadRect() const { return state->geometry.pad; }
int HomeScreen::TextColumns() const { return state->geometry.columns; }
int HomeScreen::TextRows() const { return state->geometry.rows; }
int HomeScreen::TextScale() const { return state->geometry.textScale; }

PixelRect HomeScreen::TextCellRect(int row, int column) const {
  return state->geometry.Cell({row, column});
}

}  // namespace platform
