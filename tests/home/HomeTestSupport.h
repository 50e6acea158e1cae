// What the home screen tests share: a device with its home screen running,
// typing as a keyboard does, pointing as the server does, and looking at
// pixels without racing the clock thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display/HomeScreen.h"
#include "platform/display/VirtualDevice.h"

namespace hometest {

using platform::PixelRect;

using Pixels = std::vector<uint16_t>;

// A copy of the whole frame, taken under the frame lock as capture does.
Pixels Snapshot(platform::VirtualDevice& device);

int CountColour(const Pixels& pixels, int width, const PixelRect& rect, uint16_t colour);
// Pixels of `rect` that differ between the two frames.
int Differences(const Pixels& a, const Pixels& b, int width, const PixelRect& rect);
// Pixels outside `rect` that differ between the two frames.
int DifferencesOutside(const Pixels& a, const Pixels& b, int width, int height,
                       const PixelRect& rect);

// `text` cut into the lines the text area shows, `columns` wide.
std::vector<std::string> Wrap(std::string_view text, int columns);

// How the text area of `home` should look with `lines` shown top down.
Pixels ExpectedTextArea(const platform::HomeScreen& home, int width, int height,
                        const std::vector<std::string>& lines);

// The local time as the clock shows it.
std::string ClockNow();

// Presses and releases the keys of `text` on the US layout through
// keybd_event, Shift around each character that needs it, as a person types.
// '\n' is Return, '\b' Backspace.
void TypeText(std::string_view text);

// One pointer event at device pixel (x, y), scaled to the absolute range as
// the server scales a viewer's point.
void Pointer(uint32_t flags, int x, int y);
// The event pairs the server sends for a button mask change.
void LeftDown(int x, int y);
void LeftUp(int x, int y);
void RightDown(int x, int y);
void Move(int x, int y);

// A virtual device of the default size, installed as the current display,
// with its home screen started.
class HomeScreenTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  int Width() const { return device->Width(); }
  int Height() const { return device->Height(); }
  Pixels Frame() { return Snapshot(*device); }

  std::shared_ptr<platform::VirtualDevice> device = std::make_shared<platform::VirtualDevice>();
  platform::HomeScreen home{*device, "Smartphone"};
};

}  // namespace hometest
