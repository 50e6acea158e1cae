// The virtual device's home screen: what a person holding the device would
// see. A status line with the device name and a ticking clock, a text area
// showing what has been typed on the device's keyboard, and a pad that the
// pointer draws on. It makes injected input visible to a viewer without any
// display server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class VirtualDevice;

constexpr uint16_t Rgb565(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
}

// The colours of the screen, distinct so that a test (or a viewer) can tell
// each part from the others by its pixels.
inline constexpr uint16_t kStatusBackground = Rgb565(0x20, 0x40, 0x80);
inline constexpr uint16_t kStatusText = Rgb565(0xFF, 0xFF, 0xFF);
inline constexpr uint16_t kTextBackground = Rgb565(0xF8, 0xF8, 0xF0);
inline constexpr uint16_t kTextColour = Rgb565(0x10, 0x10, 0x10);
inline constexpr uint16_t kPadBackground = Rgb565(0xC8, 0xD8, 0xE8);
inline constexpr uint16_t kInk = Rgb565(0xC0, 0x10, 0x20);

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool Contains(int px, int py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
  bool operator==(const PixelRect&) const = default;
};

// The character a key press types on the US layout, or 0 when it types none.
// Caps Lock plays no part: see HomeScreen.cpp.
char UsLayoutChar(uint8_t vk, bool shift);

class HomeScreen {
 public:
  // The device must outlive the home screen. A device has one home screen at
  // most: it takes over the device's listeners.
  HomeScreen(VirtualDevice& device, std::string deviceName);
  ~HomeScreen();
  HomeScreen(const HomeScreen&) = delete;
  HomeScreen& operator=(const HomeScreen&) = delete;

  // Draws the whole screen, takes over the device's key and pointer listeners
  // and starts the clock. False when it is running already or the clock
  // thread cannot be created; the device is then left as it was, but for the
  // drawing.
  bool Start();
  // Releases the listeners and stops the clock. When it returns, nothing
  // draws any more, even for an event that was being delivered meanwhile.
  void Stop();

  // The text the area holds, '\n' for Return. Lines that have scrolled out of
  // the area are gone from it too.
  std::string TypedText() const;

  PixelRect StatusRect() const;
  PixelRect ClockRect() const;
  PixelRect TextRect() const;
  PixelRect PadRect() const;
  int TextColumns() const;
  int TextRows() const;
  // The cell of the text area in which the character at (row, column) shows.
  PixelRect TextCellRect(int row, int column) const;
  int TextScale() const;

 private:
  // Shared with the listeners, which hold it only weakly: the device may be
  // delivering an event with a copy of a listener while Stop() runs.
  struct State;
  std::shared_ptr<State> state;
};

}  // namespace platform
