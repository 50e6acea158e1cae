// noVNC in a real headless Chromium, driven through the DevTools protocol:
// the page connects to the server, its screenshot is the device's screen
// pixel for pixel, typing and a pointer stroke reach the device, and the
// password prompt refuses a wrong password and takes the right one.
//
// noVNC asks for one pixel format only, 32 bits per pixel true colour with
// 8 bits a channel (its one other, 8 bits, is for one brand of server), and
// its decoders handle no 16-bit pixels: no setting of its page asks for
// 16. The 16- and 32-bit sides are the screens': the virtual device's 5-6-5
// memory here, and X screens of 16 and 32 bits a pixel in BrowserX11Test,
// whose 5-6-5 capture, widened by the server, must come out as the very
// pixels of the screenshot.
#include <gtest/gtest.h>

#include <algorithm>

#include "BrowserFixture.h"
#include "platform/input/Input.h"

namespace quillora::test {
namespace {

const char kPassword[] = "secret";
const char kTyped[] = "Hello, World!";

// Solid bands (whole tiles of one colour), a smooth gradient and noise (a
// new colour every pixel), so that every kind of Hextile tile is sent and
// every bit of every channel is set and clear somewhere.
void PaintScene(platform::VirtualDevice& device) {
  std::lock_guard lock(device.FrameLock());
  uint32_t noise = 12345;
  const int third = device.Height() / 3;
  for (int y = 0; y < device.Height(); ++y) {
    for (int x = 0; x < device.Width(); ++x) {
      uint16_t v;
      if (y < third) {
        constexpr uint16_t kBands[] = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x8410, 0x5AEB};
        v = kBands[(y / 16 + x / 48) % std::size(kBands)];
      } else if (y < 2 * third) {
        v = static_cast<uint16_t>((x * 31 / device.Width()) << 11 | ((y - third) * 63 / third) << 5 |
                                  (31 - x * 31 / device.Width()));
      } else {
        noise = noise * 1103515245 + 12345;
        v = static_cast<uint16_t>(noise >> 16);
      }
      device.SetPixel(x, y, v);
    }
  }
}

struct EncodingCase {
  const char* name;
  int32_t encoding;
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class BrowserScreen : public Browser, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(BrowserScreen, ScreenshotIsTheDevicesScreen) {
  ServerRunner runner(WithEncoding(GetParam().encoding));
  ASSERT_TRUE(runner.Listening());
  PaintScene(runner.Device());
  ASSERT_TRUE(Open(runner.Server()));
  ASSERT_TRUE(WaitConnected()) << browser->Output();
  EXPECT_EQ(WaitShown(ScreenOf(runner.Device())), "");

  // A change is shown too: the screen turned upside down.
  {
    std::lock_guard lock(runner.Device().FrameLock());
    auto pixels = runner.Device().Pixels();
    std::reverse(pixels.begin(), pixels.end());
  }
  EXPECT_EQ(WaitShown(ScreenOf(runner.Device())), "");
}

INSTANTIATE_TEST_SUITE_P(Encodings, BrowserScreen,
                         ::testing::Values(EncodingCase{"Raw", kRaw},
                                           EncodingCase{"Hextile", kHextile}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Browser, WrongPasswordIsRefusedRightOneAccepted) {
  ServerSettings settings = WithEncoding(kHextile);
  settings.security = 2;
  settings.password = kPassword;
  ServerRunner runner(settings);
  ASSERT_TRUE(runner.Listening());
  PaintScene(runner.Device());
  ASSERT_TRUE(Open(runner.Server()));

  const std::string prompt =
      "document.getElementById('noVNC_credentials_dlg').classList.contains('noVNC_open')";
  const std::string focusPassword =
      "(() => { const i = document.getElementById('noVNC_password_input'); i.value = ''; i.focus(); "
      "return document.activeElement === i; })()";
  ASSERT_TRUE(browser->WaitUntil(prompt, kConnectLimit)) << browser->Output();
  ASSERT_TRUE(browser->WaitUntil(focusPassword, kConnectLimit));
  ASSERT_TRUE(TypeText("wrong\n"));
  // Refused: noVNC says so and offers to connect again; the server serves
  // no one.
  ASSERT_TRUE(browser->WaitUntil(
      "document.getElementById('noVNC_connect_dlg').classList.contains('noVNC_open')",
      kConnectLimit));
  const auto status = browser->Evaluate("document.getElementById('noVNC_status').textContent");
  ASSERT_TRUE(status && status->is_string());
  EXPECT_NE(status->get<std::string>().find("rejected"), std::string::npos) << *status;
  EXPECT_EQ(browser->Evaluate("document.documentElement.classList.contains('noVNC_connected')"),
            Json(false));
  EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 0; }, kConnectLimit));

  ASSERT_TRUE(browser->Evaluate("document.getElementById('noVNC_connect_button').click(), true"));
  ASSERT_TRUE(browser->WaitUntil(prompt, kConnectLimit));
  ASSERT_TRUE(browser->WaitUntil(focusPassword, kConnectLimit));
  ASSERT_TRUE(TypeText(std::string(kPassword) + "\n"));
  ASSERT_TRUE(WaitConnected());
  EXPECT_EQ(WaitShown(ScreenOf(runner.Device())), "");
}

TEST_F(Browser, APasswordInThePagesAddressConnectsWithoutAPrompt) {
  ServerSettings settings = WithEncoding(kRaw);
  settings.security = 2;
  settings.password = kPassword;
  ServerRunner runner(settings);
  ASSERT_TRUE(runner.Listening());
  PaintScene(runner.Device());
  ASSERT_TRUE(
      Open(runner.Server(), std::string("/vnc.html?autoconnect=1&password=") + kPassword));
  ASSERT_TRUE(WaitConnected()) << browser->Output();
  EXPECT_EQ(WaitShown(ScreenOf(runner.Device())), "");
  EXPECT_EQ(browser->Evaluate(
                "document.getElementById('noVNC_credentials_dlg').classList.contains('noVNC_open')"),
            Json(false));
}

TEST_F(Browser, TypingAndAStrokeReachTheDevice) {
  ServerRunner runner(WithEncoding(kHextile));
  ASSERT_TRUE(runner.Listening());
  platform::HomeScreen home(runner.Device(), "Smartphone");
  ASSERT_TRUE(home.Start());
  ASSERT_TRUE(Open(runner.Server()));
  ASSERT_TRUE(WaitConnected()) << browser->Output();
  const auto clock = home.ClockRect();
  ASSERT_EQ(WaitShown(ScreenOf(runner.Device(), &clock)), "");
  const auto canvas = Canvas();
  ASSERT_TRUE(canvas);

  // A stroke with the left button across the pad, each point waited for:
  // noVNC sends at most one pointer move per animation frame.
  const platform::PixelRect pad = home.PadRect();
  const std::vector<std::pair<int, int>> stroke = {
      {pad.x + 20, pad.y + 20}, {pad.x + 80, pad.y + 40}, {pad.x + 140, pad.y + 70},
      {pad.x + pad.width - 20, pad.y + pad.height - 20}};
  auto inked = [&](int x, int y) {
    return Eventually([&] { return runner.Device().GetPixel(x, y) == platform::kInk; }, kInputLimit);
  };
  auto at = [&](int x, int y) { return std::pair{canvas->x + x + 0.5, canvas->y + y + 0.5}; };
  auto [x0, y0] = at(stroke[0].first, stroke[0].second);
  ASSERT_TRUE(browser->Mouse("mouseMoved", x0, y0, 0));
  ASSERT_TRUE(browser->Mouse("mousePressed", x0, y0, 1));
  EXPECT_TRUE(inked(stroke[0].first, stroke[0].second));
  for (const auto& [x, y] : stroke) {
    const auto [px, py] = at(x, y);
    ASSERT_TRUE(browser->Mouse("mouseMoved", px, py, 1));
    EXPECT_TRUE(inked(x, y)) << x << "," << y;
  }
  const auto [xe, ye] = at(stroke.back().first, stroke.back().second);
  ASSERT_TRUE(browser->Mouse("mouseReleased", xe, ye, 0));
  EXPECT_TRUE(Eventually(
      [&] {
        for (const auto& e : runner.Device().PointerEvents()) {
          if ((e.flags & platform::MOUSEEVENTF_LEFTUP) != 0) return true;
        }
        return false;
      },
      kInputLimit));

  // The click has given noVNC's canvas the keyboard.
  ASSERT_TRUE(TypeText(kTyped));
  EXPECT_TRUE(Eventually([&] { return home.TypedText() == kTyped; }, kInputLimit))
      << home.TypedText();
  // And what the device drew comes back to the page.
  EXPECT_EQ(WaitShown(ScreenOf(runner.Device(), &clock)), "");
}

}  // namespace
}  // namespace quillora::test
