// libvncclient decodes the server's pushed updates into the device's screen,
// in the viewer's own pixel format, for both encodings.
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <tuple>

#include "Scene.h"
#include "TestSupport.h"
#include "Viewer.h"

namespace quillora::test {
namespace {

constexpr auto kDeadline = std::chrono::seconds(10);
constexpr int32_t kRaw = 0;
constexpr int32_t kHextile = 5;

// 2-byte pixels with the big-endian flag go out high byte first.
constexpr ViewerFormat kRgb565BigEndian{"Rgb565BigEndian", 16, 16, true, 31, 63, 31, 11, 5, 0};

constexpr std::array kFormats{kBgr233, kRgb332, kRgb565, kServerOwn,
                              kRgb565BigEndian, kRgb888, kBgr888, kRgb888BigEndian};

const char* EncodingName(int32_t encoding) { return encoding == kRaw ? "Raw" : "Hextile"; }
const char* EncodingList(int32_t encoding) { return encoding == kRaw ? "raw" : "hextile"; }

std::unique_ptr<ServerRunner> StartServer(int32_t encoding, int width, int height) {
  ServerSettings settings;
  settings.encoding = encoding;
  settings.uFreq = 50;
  return std::make_unique<ServerRunner>(settings, width, height);
}

// Pumps until the viewer shows the device's screen; tells what still differs
// when the deadline passes.
::testing::AssertionResult ScreenArrives(Viewer& viewer, const platform::VirtualDevice& device,
                                         const ViewerFormat& format) {
  if (viewer.PumpUntil([&] { return FrameDifference(viewer, device, format).empty(); }, kDeadline)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << FrameDifference(viewer, device, format) << " after "
                                       << viewer.UpdatesFinished() << " updates";
}

// Changes the middle of the screen and one corner pixel.
void ChangePartOfTheScreen(platform::VirtualDevice& device) {
  const int w = device.Width(), h = device.Height();
  PaintScene(device, 2, w / 4, h / 3, 3 * w / 4, 2 * h / 3);
  std::lock_guard frame(device.FrameLock());
  device.SetPixel(w - 1, h - 1, static_cast<uint16_t>(~device.GetPixel(w - 1, h - 1)));
}

// Every update is one rectangle over the whole screen.
void ExpectFullScreenRects(const Viewer& viewer) {
  ASSERT_FALSE(viewer.Rects().empty());
  const UpdateRect whole{0, 0, viewer.Width(), viewer.Height()};
  for (const UpdateRect& rect : viewer.Rects()) {
    EXPECT_EQ(rect, whole) << rect.x << "," << rect.y << " " << rect.w << "x" << rect.h;
  }
  EXPECT_EQ(viewer.Rects().size(), static_cast<size_t>(viewer.UpdatesFinished()));
}

// Shows the scene, then a change to it.
void ExpectSceneAndChange(Viewer& viewer, platform::VirtualDevice& device,
                          const ViewerFormat& format) {
  ASSERT_TRUE(ScreenArrives(viewer, device, format));
  ChangePartOfTheScreen(device);
  ASSERT_FALSE(FrameDifference(viewer, device, format).empty());
  EXPECT_TRUE(ScreenArrives(viewer, device, format));
  ExpectFullScreenRects(viewer);
}

using FormatAndEncoding = std::tuple<ViewerFormat, int32_t>;

class LibvncDecoding : public ::testing::TestWithParam<FormatAndEncoding> {};

// 220 x 176: the last tile of every row is 12 pixels wide.
TEST_P(LibvncDecoding, ShowsTheScreenAndItsChanges) {
  const auto& [format, encoding] = GetParam();
  auto runner = StartServer(encoding, 220, 176);
  ASSERT_TRUE(runner->Listening());
  PaintScene(runner->Device(), 1);
  auto viewer = Viewer::Connect(
      {.port = runner->Port(), .format = &format, .encodings = EncodingList(encoding)});
  ASSERT_TRUE(viewer);
  ExpectSceneAndChange(*viewer, runner->Device(), format);
}

INSTANTIATE_TEST_SUITE_P(FormatsAndEncodings, LibvncDecoding,
                         ::testing::Combine(::testing::ValuesIn(kFormats),
                                            ::testing::Values(kRaw, kHextile)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) +
                                  EncodingName(std::get<1>(p.param));
                         });

struct SizeCase {
  const char* label;
  int width, height;
  ViewerFormat format;
  int32_t encoding;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.label; }

class LibvncScreenSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LibvncScreenSizes, ShowsTheScreenAndItsChanges) {
  const SizeCase& c = GetParam();
  auto runner = StartServer(c.encoding, c.width, c.height);
  ASSERT_TRUE(runner->Listening());
  PaintScene(runner->Device(), 1);
  auto viewer = Viewer::Connect(
      {.port = runner->Port(), .format = &c.format, .encodings = EncodingList(c.encoding)});
  ASSERT_TRUE(viewer);
  ExpectSceneAndChange(*viewer, runner->Device(), c.format);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LibvncScreenSizes,
    ::testing::Values(SizeCase{"Portrait240x320Hextile32", 240, 320, kRgb888, kHextile},
                      SizeCase{"Portrait240x320Raw16", 240, 320, kRgb565, kRaw},
                      SizeCase{"Portrait240x320Hextile8", 240, 320, kBgr233, kHextile},
                      // The last row of tiles is 12 pixels high.
                      SizeCase{"Tall176x220Hextile16", 176, 220, kServerOwn, kHextile},
                      SizeCase{"Tiny5x3Hextile32", 5, 3, kBgr888, kHextile}),
    [](const auto& p) { return std::string(p.param.label); });

struct ChoiceCase {
  const char* label;
  int32_t serverEncoding;
  const char* viewerAsks;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.label; }

// The settings choose the encoding; the viewer's list is read and dropped.
class LibvncEncodingChoice : public ::testing::TestWithParam<ChoiceCase> {
 protected:
  LogCapture log;
};

TEST_P(LibvncEncodingChoice, TheServersSettingWins) {
  const ChoiceCase& c = GetParam();
  constexpr int kWidth = 220, kHeight = 176;
  auto runner = StartServer(c.serverEncoding, kWidth, kHeight);
  ASSERT_TRUE(runner->Listening());
  PaintScene(runner->Device(), 1);
  // No format given: libvncclient sends its own default.
  auto viewer = Viewer::Connect({.port = runner->Port(), .encodings = c.viewerAsks});
  ASSERT_TRUE(viewer);
  const ViewerFormat asked = viewer->Format();
  ASSERT_EQ(asked.bitsPerPixel, kLibraryDefault.bitsPerPixel);
  ASSERT_EQ(asked.redShift, kLibraryDefault.redShift);
  ASSERT_EQ(asked.blueShift, kLibraryDefault.blueShift);
  ExpectSceneAndChange(*viewer, runner->Device(), kLibraryDefault);
  // libvncclient is served by the 3.3 connection, whose log gives each
  // update's encoded size; a Raw update is exactly the translated frame.
  const std::string rawSize =
      "#40 FBUpdate: package size:" + std::to_string(kWidth * kHeight * 4) + "\n";
  // One reading of the log, as updates go on being logged meanwhile.
  const std::string text = log.Text();
  const size_t updates = Occurrences(text, "#40 FBUpdate: package size:");
  EXPECT_GT(updates, 0u);
  EXPECT_EQ(Occurrences(text, rawSize), c.serverEncoding == kRaw ? updates : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, LibvncEncodingChoice,
    ::testing::Values(ChoiceCase{"RawServerViewerAsksHextile", kRaw, "hextile"},
                      ChoiceCase{"HextileServerViewerAsksRaw", kHextile, "raw"}),
    [](const auto& p) { return std::string(p.param.label); });

// Two viewers in different formats at once: each connection translates for
// its own viewer.
TEST(LibvncTwoViewers, EachSeesTheScreenInItsOwnFormat) {
  auto runner = StartServer(kHextile, 220, 176);
  ASSERT_TRUE(runner->Listening());
  platform::VirtualDevice& device = runner->Device();
  PaintScene(device, 1);
  auto small = Viewer::Connect({.port = runner->Port(), .format = &kBgr233});
  auto large = Viewer::Connect({.port = runner->Port(), .format = &kRgb888BigEndian});
  ASSERT_TRUE(small && large);
  auto bothShow = [&] {
    return FrameDifference(*small, device, kBgr233).empty() &&
           FrameDifference(*large, device, kRgb888BigEndian).empty();
  };
  // Both are pumped in turn, so that neither leaves the server waiting on a
  // full socket.
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  for (int round = 0; !bothShow() && std::chrono::steady_clock::now() < end; ++round) {
    ASSERT_TRUE(small->PumpOnce() && large->PumpOnce()) << "round " << round;
  }
  EXPECT_EQ(FrameDifference(*small, device, kBgr233), "");
  EXPECT_EQ(FrameDifference(*large, device, kRgb888BigEndian), "");
}

}  // namespace
}  // namespace quillora::test
