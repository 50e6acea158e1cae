// noVNC opened in headless Chromium on a server of the test, and the
// screenshot of its canvas compared with the device's screen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Chromium.h"
#include "Image.h"
#include "TestSupport.h"
#include "WebFront.h"
#include "platform/display/HomeScreen.h"

namespace quillora::test {

// Generous: a loaded two-core machine runs a browser, its renderer and the
// server side by side.
inline constexpr auto kConnectLimit = std::chrono::seconds(60);
inline constexpr auto kShownLimit = std::chrono::seconds(60);
inline constexpr auto kInputLimit = std::chrono::seconds(30);
inline constexpr int32_t kRaw = 0;
inline constexpr int32_t kHextile = 5;

ServerSettings WithEncoding(int32_t encoding);

// A 5-6-5 pixel as the server hands it to a viewer of 32 bits a pixel, 8 a
// channel: each channel's bits at the top of its byte.
uint32_t Widened(uint16_t rgb565);

// The screen a page should show: its size and its 5-6-5 pixels.
struct ExpectedScreen {
  int width = 0;
  int height = 0;
  std::function<uint16_t(int x, int y)> pixel;
  const platform::PixelRect* skip = nullptr;  // left out of the comparison (a ticking clock)
};
ExpectedScreen ScreenOf(platform::VirtualDevice& device, const platform::PixelRect* skip = nullptr);

// Empty when the screenshot is the expected screen, else what differs.
std::string Differences(const RgbaImage& shot, const ExpectedScreen& expected);

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

class Browser : public ::testing::Test {
 protected:
  void SetUp() override;

  // Opens the server's web viewer as a user does, at the web port's root;
  // false, with a failure added, when it cannot.
  bool Open(VNCServer& server);
  // The same, at `path` of the web viewer's origin in place of its root.
  bool Open(VNCServer& server, const std::string& path);
  // Waits until noVNC has connected, then turns its scaling off (as its
  // settings panel does), so that one canvas pixel is one screen pixel.
  bool WaitConnected();
  // Where noVNC's canvas lies on the page.
  std::optional<Rect> Canvas();
  std::optional<RgbaImage> Shot();
  // Waits until a screenshot of the canvas is the expected screen: empty
  // then, else the last difference.
  std::string WaitShown(const ExpectedScreen& expected);
  bool TypeText(const std::string& text);

  std::unique_ptr<WebFront> front;
  std::unique_ptr<Chromium> browser;
};

}  // namespace quillora::test
