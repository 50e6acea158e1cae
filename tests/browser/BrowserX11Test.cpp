// noVNC on a server of the X11 device: an X screen of 16 bits a pixel and
// one of 32 (depth 24), each reduced to 5-6-5 by the capture and widened for
// noVNC by the server, comes out as the screenshot with each encoding.
#include <gtest/gtest.h>

#include <tuple>

#include "BrowserFixture.h"
#include "X11TestSupport.h"

namespace quillora::test {
namespace {

struct XScreen {
  const char* name;
  XvfbOptions options;
};

void PrintTo(const XScreen& s, std::ostream* os) { *os << s.name; }

const XScreen kXScreens[] = {
    {"Bpp16", {320, 240, 16, true}},
    {"Bpp32", {320, 240, 24, true}},
};

uint16_t To565(Rgb c) { return static_cast<uint16_t>((c.r & 0xF8) << 8 | (c.g & 0xFC) << 3 | c.b >> 3); }

ExpectedScreen ScreenOf(const Picture& picture, const XvfbOptions& options) {
  return {options.width, options.height, [&picture](int x, int y) { return To565(picture.At(x, y)); }};
}

using XScreenAndEncoding = std::tuple<XScreen, int32_t>;

class BrowserX11 : public Browser, public ::testing::WithParamInterface<XScreenAndEncoding> {
 protected:
  void TearDown() override {
    browser.reset();
    front.reset();
    runner.reset();
    platform::SetCurrentDisplay(nullptr);
  }
  X11Setup x;
  std::unique_ptr<ServerRunner> runner;
};

TEST_P(BrowserX11, ScreenshotIsTheXScreen) {
  SKIP_WITHOUT_XVFB();
  const auto& [screen, encoding] = GetParam();
  StartX11(screen.options, x);
  if (HasFatalFailure()) return;
  runner = std::make_unique<ServerRunner>(x.device, WithEncoding(encoding));
  ASSERT_TRUE(runner->Listening());
  const Picture first = TestPicture(screen.options.width, screen.options.height, 0);
  x.client->Draw(first);
  ASSERT_TRUE(Open(runner->Server()));
  ASSERT_TRUE(WaitConnected()) << browser->Output();
  EXPECT_EQ(WaitShown(ScreenOf(first, screen.options)), "");

  const Picture second = TestPicture(screen.options.width, screen.options.height, 1);
  x.client->Draw(second);
  EXPECT_EQ(WaitShown(ScreenOf(second, screen.options)), "");
}

INSTANTIATE_TEST_SUITE_P(Screens, BrowserX11,
                         ::testing::Combine(::testing::ValuesIn(kXScreens),
                                            ::testing::Values(kRaw, kHextile)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) == kRaw ? "Raw" : "Hextile");
                         });

}  // namespace
}  // namespace quillora::test
