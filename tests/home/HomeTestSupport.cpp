/*
 * Gives the home screen tests their input, their reference pictures and their fixture. Typing and
 * pointer helpers turn characters and pixel positions into keybd_event and mouse_event calls,
 * which name no device, so a current display must be set first; the fixture does that before it
 * starts the screen. The checking helpers copy frames under the device's lock, count pixels in
 * them, and build the expected text area on a scratch device.
 */
#include "HomeTestSupport.h"

#include <array>
#include <chrono>
#include <ctime>
#include <mutex>

#include "platform/display/DisplayDevice.h"
#include "platform/display/Font.h"
#include "platform/input/Input.h"

namespace hometest {

using namespace platform;

namespace {

// The US keyboard's non-letter keys, written out as the key caps read: the
// unshifted character, the shifted one and the virtual key.
struct KeyCap {
  char plain;
  char shifted;
  uint8_t vk;
};

constexpr std::array<KeyCap, 22> kKeyCaps{{
    {'1', '!', 0x31}, {'2', '@', 0x32},  {'3', '#', 0x33}, {'4', '$', 0x34}, {'5', '%', 0x35},
    {'6', '^', 0x36}, {'7', '&', 0x37},  {'8', '*', 0x38}, {'9', '(', 0x39}, {'0', ')', 0x30},
    {'-', '_', 0xBD}, {'=', '+', 0xBB},  {'[', '{', 0xDB}, {']', '}', 0xDD}, {'\\', '|', 0xDC},
    {';', ':', 0xBA}, {'\'', '"', 0xDE}, {',', '<', 0xBC}, {'.', '>', 0xBE}, {'/', '?', 0xBF},
    {'`', '~', 0xC0}, {' ', ' ', 0x20},
}};

struct Stroke {
  uint8_t vk = 0;
  bool shift = false;
};

// A letter's virtual key is its capital's code, so 'a' and 'A' both give 0x41 and differ only in
// Shift; '?' gives 0xBF with Shift. The plain column is tested first, so space needs no Shift.
Stroke StrokeFor(char c) {
  if (c == '\n') return {VK_RETURN, false};
  if (c == '\b') return {VK_BACK, false};
  if (c >= 'a' && c <= 'z') return {static_cast<uint8_t>(c - 'a' + 'A'), false};
  if (c >= 'A' && c <= 'Z') return {static_cast<uint8_t>(c), true};
  for (const KeyCap& cap : kKeyCaps) {
    if (cap.plain == c) return {cap.vk, false};
    if (cap.shifted == c) return {cap.vk, true};
  }
  // The failure is recorded but typing goes on, with virtual key 0 for this character.
  ADD_FAILURE() << "no key for character " << static_cast<int>(c);
  return {};
}

void Key(uint8_t vk, uint32_t flags) { keybd_event(vk, 0, flags, 0); }

}  // namespace

// The copy is made while the lock is held, so it shows one moment and later drawing does not alter
// it.
Pixels Snapshot(VirtualDevice& device) {
  std::lock_guard lock(device.FrameLock());
  const auto pixels = device.Pixels();
  return Pixels(pixels.begin(), pixels.end());
}

// Pixels are stored row by row, `width` to a row. The rectangle must lie within the frame, as
// nothing is clipped here; an empty one counts 0.
int CountColour(const Pixels& pixels, int width, const PixelRect& rect, uint16_t colour) {
  int count = 0;
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      count += pixels[static_cast<size_t>(y) * width + x] == colour;
    }
  }
  return count;
}

int Differences(const Pixels& a, const Pixels& b, int width, const PixelRect& rect) {
  int count = 0;
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      count += a[i] != b[i];
    }
  }
  return count;
}

// Correct only if the rectangle lies within the frame: 12 differences overall with 10 inside leave
// 2 outside.
int DifferencesOutside(const Pixels& a, const Pixels& b, int width, int height,
                       const PixelRect& rect) {
  return Differences(a, b, width, {0, 0, width, height}) - Differences(a, b, width, rect);
}

// A new line is opened only when a further character needs it, so a full line followed by Return
// does not leave an extra empty one. With 3 columns, "abcd" gives "abc" and "d", and "abc\nd"
// gives the same two lines. Empty text gives one empty line.
std::vector<std::string> Wrap(std::string_view text, int columns) {
  std::vector<std::string> lines{""};
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
      continue;
    }
    if (static_cast<int>(lines.back().size()) == columns) lines.emplace_back();
    lines.back().push_back(c);
  }
  return lines;
}

Pixels ExpectedTextArea(const HomeScreen& home, int width, int height,
                        const std::vector<std::string>& lines) {
  VirtualDevice scratch(width, height);
  const PixelRect area = home.TextRect();
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) scratch.SetPixel(x, y, kTextBackground);
  }
  for (size_t row = 0; row < lines.size(); ++row) {
    // Characters are drawn singly, each at its own cell, so the picture does not depend on how
    // DrawText advances.
    for (size_t column = 0; column < lines[row].size(); ++column) {
      const PixelRect cell = home.TextCellRect(static_cast<int>(row), static_cast<int>(column));
      DrawText(scratch, cell.x, cell.y, lines[row].substr(column, 1), kTextColour,
               home.TextScale());
    }
  }
  return Snapshot(scratch);
}

std::string ClockNow() {
  // The clock the home screen reads, not time()'s coarser one.
  using namespace std::chrono;
  // Rounded down first, because to_time_t may round a fraction of a second either way.
  const std::time_t now = system_clock::to_time_t(floor<seconds>(system_clock::now()));
  std::tm local{};
  localtime_r(&now, &local);
  std::array<char, 16> text{};
  std::strftime(text.data(), text.size(), "%H:%M:%S", &local);
  return text.data();
}

void TypeText(std::string_view text) {
  for (char c : text) {
    // Shift goes down before the key and up after it, so '!' becomes Shift down, 1 down, 1 up,
    // Shift up, and the next character starts with no key held.
    const Stroke stroke = StrokeFor(c);
    if (stroke.shift) Key(VK_SHIFT, 0);
    Key(stroke.vk, 0);
    Key(stroke.vk, KEYEVENTF_KEYUP);
    if (stroke.shift) Key(VK_SHIFT, KEYEVENTF_KEYUP);
  }
}

// Converts pixels to absolute mouse units with a factor rounded down to a whole number. The
// coordinates must not be negative, since the cast to unsigned would wrap them.
void Pointer(uint32_t flags, int x, int y) {
  const auto display = CurrentDisplay();
  const uint32_t xFactor = kAbsoluteRange / static_cast<uint32_t>(display->Width());
  const uint32_t yFactor = kAbsoluteRange / static_cast<uint32_t>(display->Height());
  mouse_event(flags, static_cast<uint32_t>(x) * xFactor, static_cast<uint32_t>(y) * yFactor, 0, 0);
}

// Two events at the same point, one for each button: left goes down, then right is reported up.
void LeftDown(int x, int y) {
  Pointer(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, x, y);
  Pointer(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_RIGHTUP, x, y);
}

void LeftUp(int x, int y) {
  Pointer(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP, x, y);
  Pointer(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP | MOUSEEVENTF_RIGHTUP, x, y);
}

// Reports the left button up first, so this also ends a stroke. A right press in the middle of a
// stroke has to be sent through Pointer directly.
void RightDown(int x, int y) {
  Pointer(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP, x, y);
  Pointer(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP | MOUSEEVENTF_RIGHTDOWN, x, y);
}

// Carries no button flag, so whether it draws depends on the button events before it.
void Move(int x, int y) { Pointer(MOUSEEVENTF_ABSOLUTE, x, y); }

// The display is set before Start so that input sent by the test finds the device the screen
// listens to.
void HomeScreenTest::SetUp() {
  SetCurrentDisplay(device);
  ASSERT_TRUE(home.Start());
}

// The screen stops before its display is withdrawn, the reverse of SetUp.
void HomeScreenTest::TearDown() {
  home.Stop();
  SetCurrentDisplay(nullptr);
}

}  // namespace hometest
