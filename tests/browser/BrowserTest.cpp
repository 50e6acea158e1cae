// noVNC in a real headless Chromium, driven through the DevTools protocol:
// the page connects to the server, its screenshot is the device's screen
// pixel for pixel, typing and a pointer stroke reach the device, and the
// password prompt refuses a wrong password and takes the right one.
//
// noVNC asks for one pixel format only, 32 bits per pixel true colour with
// 8 bits a channel (its one other, 8 bits, is for one brand of server), and
// its decoders handle no 16-bit pixels. The 16-bit side is the device's: its
// 5-6-5 capture, translated by the server, must come out as the very pixels
// of the screenshot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "Chromium.h"
#include "Image.h"
#include "TestSupport.h"
#include "WebFront.h"
#include "platform/display/HomeScreen.h"

namespace quillora::test {
namespace {

constexpr auto kConnectLimit = std::chrono::seconds(60);
constexpr auto kShownLimit = std::chrono::seconds(60);
constexpr auto kInputLimit = std::chrono::seconds(30);
constexpr int32_t kRaw = 0;
constexpr int32_t kHextile = 5;
constexpr int32_t kUpdatePeriodMs = 50;
const char kPassword[] = "secret";
const char kTyped[] = "Hello, World!";

// A 5-6-5 pixel as the server hands it to a 32-bit viewer: each channel's
// bits at the top of its byte.
uint32_t Widened(uint16_t p) {
  const uint32_t red = (p >> 11 & 0x1F) << 3;
  const uint32_t green = (p >> 5 & 0x3F) << 2;
  const uint32_t blue = (p & 0x1F) << 3;
  return red << 16 | green << 8 | blue;
}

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

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// Compares the screenshot with the device, pixels inside `skip` aside;
// empty when they are the same, else what differs first.
std::string Differences(const RgbaImage& shot, platform::VirtualDevice& device,
                        const platform::PixelRect* skip = nullptr) {
  std::ostringstream out;
  if (shot.width != device.Width() || shot.height != device.Height()) {
    out << "screenshot " << shot.width << "x" << shot.height << ", device " << device.Width() << "x"
        << device.Height();
    return out.str();
  }
  std::lock_guard lock(device.FrameLock());
  int differing = 0;
  for (int y = 0; y < device.Height(); ++y) {
    for (int x = 0; x < device.Width(); ++x) {
      if (skip != nullptr && skip->Contains(x, y)) continue;
      const uint32_t want = Widened(device.GetPixel(x, y));
      if (shot.Rgb(x, y) == want) continue;
      if (differing++ == 0) {
        out << "first at " << x << "," << y << ": 0x" << std::hex << shot.Rgb(x, y) << " for 0x"
            << want << std::dec;
      }
    }
  }
  if (differing > 0) out << "; " << differing << " pixels differ";
  return out.str();
}

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Chromium::Program().empty()) GTEST_SKIP() << "Debian's chromium is not installed";
    if (::access((std::string(kNoVncRoot) + "/vnc.html").c_str(), R_OK) != 0) {
      GTEST_SKIP() << "Debian's novnc is not installed";
    }
  }

  // Opens noVNC on the server (asking it to connect at once, with the
  // password when one is given); false, with the test skipped, when the
  // server cannot be reached from a browser.
  bool Open(ServerRunner& runner, const std::string& password = "") {
    std::string why;
    front = WebFront::For(runner.Port(), why);
    if (!front) {
      skipped = why;
      return false;
    }
    browser = Chromium::Start();
    if (!browser) {
      ADD_FAILURE() << "chromium did not start";
      return false;
    }
    std::string url = front->PageUrl() + "?autoconnect=true&reconnect=false&resize=off";
    if (!password.empty()) url += "&password=" + password;
    if (!browser->Navigate(url)) {
      ADD_FAILURE() << "the page did not load: " << url << "\n" << browser->Output();
      return false;
    }
    return true;
  }

  bool WaitConnected() {
    return browser->WaitUntil("document.documentElement.classList.contains('noVNC_connected')",
                              kConnectLimit);
  }

  // Where noVNC's canvas lies on the page.
  std::optional<Rect> Canvas() {
    const auto value = browser->Evaluate(
        "(() => { const r = document.querySelector('#noVNC_container canvas')"
        ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()");
    if (!value || !value->is_array() || value->size() != 4) return std::nullopt;
    return Rect{(*value)[0].get<double>(), (*value)[1].get<double>(), (*value)[2].get<double>(),
                (*value)[3].get<double>()};
  }

  std::optional<RgbaImage> Shot() {
    const auto canvas = Canvas();
    if (!canvas) return std::nullopt;
    const auto png = browser->Screenshot(canvas->x, canvas->y, canvas->width, canvas->height);
    if (!png) return std::nullopt;
    return DecodePng(*png);
  }

  // Waits until a screenshot of the canvas is the device's screen; the
  // last difference is returned when it never is.
  std::string WaitShown(platform::VirtualDevice& device, const platform::PixelRect* skip = nullptr) {
    std::string last = "no screenshot";
    const bool same = Eventually(
        [&] {
          const auto shot = Shot();
          last = shot ? Differences(*shot, device, skip) : "no screenshot";
          return last.empty();
        },
        kShownLimit);
    return same ? "" : last;
  }

  bool TypeText(const std::string& text) {
    for (char c : text) {
      if (!browser->TypeChar(c)) return false;
    }
    return true;
  }

  std::unique_ptr<WebFront> front;
  std::unique_ptr<Chromium> browser;
  std::string skipped;
};

#define OPEN_OR_SKIP(...)                                  \
  do {                                                     \
    if (!Open(__VA_ARGS__)) {                              \
      if (!skipped.empty()) GTEST_SKIP() << skipped;       \
      return;                                              \
    }                                                      \
  } while (false)

ServerSettings WithEncoding(int32_t encoding) {
  ServerSettings s;
  s.encoding = encoding;
  s.uFreq = kUpdatePeriodMs;
  return s;
}

struct EncodingCase {
  const char* name;
  int32_t encoding;
};

class BrowserScreen : public Browser, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(BrowserScreen, ScreenshotIsTheDevicesScreen) {
  ServerRunner runner(WithEncoding(GetParam().encoding));
  ASSERT_TRUE(runner.Listening());
  PaintScene(runner.Device());
  OPEN_OR_SKIP(runner);
  ASSERT_TRUE(WaitConnected()) << browser->Output();
  EXPECT_EQ(WaitShown(runner.Device()), "");

  // A change is shown too: the screen turned upside down.
  {
    std::lock_guard lock(runner.Device().FrameLock());
    auto pixels = runner.Device().Pixels();
    std::reverse(pixels.begin(), pixels.end());
  }
  EXPECT_EQ(WaitShown(runner.Device()), "");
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
  OPEN_OR_SKIP(runner);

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
  EXPECT_FALSE(*browser->Evaluate("document.documentElement.classList.contains('noVNC_connected')"));
  EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 0; }, kConnectLimit));

  ASSERT_TRUE(browser->Evaluate("document.getElementById('noVNC_connect_button').click(), true"));
  ASSERT_TRUE(browser->WaitUntil(prompt, kConnectLimit));
  ASSERT_TRUE(browser->WaitUntil(focusPassword, kConnectLimit));
  ASSERT_TRUE(TypeText(std::string(kPassword) + "\n"));
  ASSERT_TRUE(WaitConnected());
  EXPECT_EQ(WaitShown(runner.Device()), "");
}

TEST_F(Browser, TypingAndAStrokeReachTheDevice) {
  ServerRunner runner(WithEncoding(kHextile));
  ASSERT_TRUE(runner.Listening());
  platform::HomeScreen home(runner.Device(), "Smartphone");
  ASSERT_TRUE(home.Start());
  OPEN_OR_SKIP(runner);
  ASSERT_TRUE(WaitConnected()) << browser->Output();
  const auto clock = home.ClockRect();
  ASSERT_EQ(WaitShown(runner.Device(), &clock), "");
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

  // The click has given noVNC's canvas the keyboard.
  ASSERT_TRUE(TypeText(kTyped));
  EXPECT_TRUE(Eventually([&] { return home.TypedText() == kTyped; }, kInputLimit))
      << home.TypedText();
  // And what the device drew comes back to the page.
  EXPECT_EQ(WaitShown(runner.Device(), &clock), "");
}

}  // namespace
}  // namespace quillora::test
