// The DirectDraw source over the virtual device and over surfaces of other
// layouts, with the layer's fault seams.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>

#include "AllocationCount.h"
#include "ColourDevice.h"
#include "FirstFrame.h"
#include "FrameLock.h"
#include "TestSupport.h"
#include "capture/DirectDrawFrameBuffer.h"
#include "platform/Faults.h"
#include "platform/display/DirectDraw.h"
#include "platform/display/DisplayFaults.h"

namespace quillora::test {
namespace {

using platform::displayFaults;
using platform::ResetFaults;

void Paint(platform::VirtualDevice& device) {
  std::lock_guard lock(device.FrameLock());
  for (size_t i = 0; i < device.Pixels().size(); ++i) {
    device.Pixels()[i] = static_cast<uint16_t>(i * 7919 + 13);
  }
}

bool SameAsDevice(const uint16_t* frame, platform::VirtualDevice& device) {
  std::lock_guard lock(device.FrameLock());
  return std::memcmp(frame, device.Pixels().data(), device.Pixels().size_bytes()) == 0;
}

class DirectDrawSource : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFaults();
    device = std::make_shared<platform::VirtualDevice>(240, 320);
    Paint(*device);
    platform::SetCurrentDisplay(device);
  }
  void TearDown() override {
    ResetFaults();
    platform::SetCurrentDisplay(nullptr);
  }

  LogCapture log;
  std::shared_ptr<platform::VirtualDevice> device;
};

TEST_F(DirectDrawSource, InitOnA240By320ScreenLogsItsLayoutAndHoldsOneOfEach) {
  {
    DirectDrawFrameBuffer source;
    ASSERT_TRUE(source.Init(nullptr));
    EXPECT_EQ(log.Text(), "#FB DirectDraw bpp:16 xp:2 yp:480\n");
    EXPECT_EQ(source.Width(), 240);
    EXPECT_EQ(source.Height(), 320);
    EXPECT_EQ(displayFaults().directDrawObjects, 1);
    EXPECT_EQ(displayFaults().directDrawSurfaces, 1);
    // Between grabs the surface is not locked.
    EXPECT_TRUE(FrameLockFree(*device));
  }
  EXPECT_EQ(displayFaults().directDrawObjects, 0);
  EXPECT_EQ(displayFaults().directDrawSurfaces, 0);
}

// A screen without a primary surface (an X server without MIT-SHM).
class NoSurfaceDevice : public platform::VirtualDevice {
 public:
  bool HasSurface() const override { return false; }
};

TEST_F(DirectDrawSource, FailedInitLogsItsRecordsAndHasReleasedEverything) {
  struct Case {
    const char* name;
    std::function<void()> inject;
    std::string records;
  };
  const std::string createSurface = "#FB DirectDraw CreateSurface Failed!\n";
  const Case cases[] = {
      {"no library", [] { displayFaults().ddrawMissing = true; }, "#FB Load ddraw.dll failed!\n"},
      {"no entry", [] { displayFaults().ddrawEntryMissing = true; },
       "#FB DirectDrawCreate Failed!\n"},
      {"create fails", [] { displayFaults().ddrawCreateResult = platform::DDERR_GENERIC; },
       "#FB DirectDrawCreate Failed!\n"},
      {"cooperative level",
       [] { displayFaults().cooperativeLevelResult = platform::DDERR_GENERIC; },
       "#FB DirectDrawSetCooperari Failed!\n"},
      {"invalid arguments", [] { displayFaults().createSurfaceResult = platform::E_INVALIDARG; },
       createSurface + "#FB DirectDraw CreateSurface InvalidArgs Failed!\n"},
      {"other surface error", [] { displayFaults().createSurfaceResult = platform::DDERR_GENERIC; },
       createSurface},
      {"out of memory", [] { displayFaults().createSurfaceResult = platform::E_OUTOFMEMORY; },
       createSurface},
      {"no surface on the device",
       [] { platform::SetCurrentDisplay(std::make_shared<NoSurfaceDevice>()); }, createSurface},
      {"first lock", [] { displayFaults().surfaceLockFailsAt = 1; },
       "#FB DirectDraw Lock Failed!\n"},
      // A width of 65536 is 0 in 16 bits: there is no frame to deliver.
      {"no pixels", [] { displayFaults().surfaceWidth = 65536; },
       "#FB DirectDraw bpp:16 xp:2 yp:480\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFaults();
    platform::SetCurrentDisplay(device);
    c.inject();
    const size_t before = log.Text().size();
    DirectDrawFrameBuffer source;
    EXPECT_FALSE(source.Init(nullptr));
    EXPECT_EQ(log.Text().substr(before), c.records);
    // Released before Init returned, not only when the source goes.
    EXPECT_EQ(displayFaults().directDrawObjects, 0);
    EXPECT_EQ(displayFaults().directDrawSurfaces, 0);
    EXPECT_TRUE(FrameLockFree(*device));
  }
}

TEST_F(DirectDrawSource, GrabReportsChangesAgainstItsLastFrame) {
  DirectDrawFrameBuffer source;
  ASSERT_TRUE(source.Init(nullptr));
  const uint16_t* first = nullptr;
  EXPECT_TRUE(source.Grab(&first));
  EXPECT_TRUE(SameAsDevice(first, *device));
  EXPECT_TRUE(FrameLockFree(*device));
  const uint16_t* second = nullptr;
  EXPECT_FALSE(source.Grab(&second));
  EXPECT_EQ(second, first);
  for (int index : {0, 4321, 240 * 320 - 1}) {
    device->SetPixel(index % 240, index / 240,
                     static_cast<uint16_t>(device->GetPixel(index % 240, index / 240) ^ 0x0020));
    const uint16_t* frame = nullptr;
    EXPECT_TRUE(source.Grab(&frame)) << index;
    EXPECT_TRUE(SameAsDevice(frame, *device)) << index;
    EXPECT_FALSE(source.Grab(&frame)) << index;
  }
}

TEST_F(DirectDrawSource, LockFailingDuringGrabIsLoggedEachTimeAndResendsTheLastFrame) {
  const std::string record = "#FB DirectDraw Surface Lock failed!\n";
  DirectDrawFrameBuffer source;
  ASSERT_TRUE(source.Init(nullptr));
  const uint16_t* frame = nullptr;
  ASSERT_TRUE(source.Grab(&frame));
  const std::vector<uint16_t> before(frame, frame + 240 * 320);
  device->Fill(0xFFFF);

  displayFaults().surfaceLock = true;
  for (size_t i = 1; i <= 3; ++i) {
    const uint16_t* again = nullptr;
    EXPECT_TRUE(source.Grab(&again));
    EXPECT_EQ(again, frame);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), again));
    EXPECT_EQ(log.Count(record), i);
  }
  displayFaults().surfaceLock = false;
  // The n-th lock from now: only the next one fails.
  displayFaults().surfaceLockFailsAt = 1;
  EXPECT_TRUE(source.Grab(&frame));
  EXPECT_EQ(log.Count(record), 4u);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), frame));
  EXPECT_TRUE(source.Grab(&frame));
  EXPECT_TRUE(SameAsDevice(frame, *device));
  EXPECT_FALSE(source.Grab(&frame));
  EXPECT_EQ(log.Count(record), 4u);
  EXPECT_TRUE(FrameLockFree(*device));
}

TEST_F(DirectDrawSource, NoFrameEverCapturedHandsOutBlack) {
  DirectDrawFrameBuffer source;
  ASSERT_TRUE(source.Init(nullptr));
  displayFaults().surfaceLock = true;
  const uint16_t* frame = nullptr;
  EXPECT_TRUE(source.Grab(&frame));
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(std::all_of(frame, frame + 240 * 320, [](uint16_t p) { return p == 0; }));
}

TEST_F(DirectDrawSource, SurfaceSizesAreTakenModulo65536) {
  displayFaults().surfaceWidth = 65536 + 240;
  displayFaults().surfaceHeight = 3 * 65536 + 320;
  DirectDrawFrameBuffer source;
  ASSERT_TRUE(source.Init(nullptr));
  EXPECT_EQ(source.Width(), 240);
  EXPECT_EQ(source.Height(), 320);
  const uint16_t* frame = nullptr;
  EXPECT_TRUE(source.Grab(&frame));
  EXPECT_TRUE(SameAsDevice(frame, *device));
}

// Surfaces that are not packed 5-6-5 are converted into the delivered frame.
struct LayoutCase {
  const char* name;
  int width;
  SurfaceLayout layout;
};

class DirectDrawLayouts : public ::testing::TestWithParam<LayoutCase> {
 protected:
  void TearDown() override {
    ResetFaults();
    platform::SetCurrentDisplay(nullptr);
  }
};

TEST_P(DirectDrawLayouts, DeliverPacked565FromAnySurface) {
  const LayoutCase& c = GetParam();
  constexpr int kHeight = 7;
  LogCapture log;
  auto screen = std::make_shared<ColourDevice>(c.width, kHeight, c.layout);
  std::mt19937 random(5);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < c.width; ++x) {
      screen->SetColour(x, y, Rgb{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                  static_cast<uint8_t>(random())});
    }
  }
  platform::SetCurrentDisplay(screen);
  DirectDrawFrameBuffer source;
  ASSERT_TRUE(source.Init(nullptr));
  const int rowStep = c.width * c.layout.pixelStep + c.layout.rowPad;
  EXPECT_EQ(log.Text(), "#FB DirectDraw bpp:" + std::to_string(c.layout.bitsPerPixel) +
                            " xp:" + std::to_string(c.layout.pixelStep) +
                            " yp:" + std::to_string(c.layout.bottomUp ? -rowStep : rowStep) + "\n");
  ASSERT_EQ(source.Width(), c.width);
  ASSERT_EQ(source.Height(), kHeight);

  const uint16_t* frame = nullptr;
  EXPECT_TRUE(source.Grab(&frame));
  EXPECT_EQ(std::vector<uint16_t>(frame, frame + c.width * kHeight), screen->Expected());
  EXPECT_FALSE(source.Grab(&frame));
  // The last pixel of the last row: no row or pixel is lost at the end.
  screen->SetColour(c.width - 1, kHeight - 1, Rgb{0x12, 0x34, 0x56});
  EXPECT_TRUE(source.Grab(&frame));
  EXPECT_EQ(std::vector<uint16_t>(frame, frame + c.width * kHeight), screen->Expected());
  EXPECT_FALSE(source.Grab(&frame));
  EXPECT_TRUE(FrameLockFree(*screen));
}

SurfaceLayout Layout(int bpp, int step, int pad, uint32_t r, uint32_t g, uint32_t b,
                     bool bottomUp = false) {
  return SurfaceLayout{bpp, step, pad, bottomUp, r, g, b};
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, DirectDrawLayouts,
    ::testing::Values(
        LayoutCase{"xrgb32", 33, Layout(32, 4, 0, 0xFF0000, 0xFF00, 0xFF)},
        LayoutCase{"xrgb32_padded", 33, Layout(32, 4, 12, 0xFF0000, 0xFF00, 0xFF)},
        LayoutCase{"xrgb32_bottom_up", 33, Layout(32, 4, 0, 0xFF0000, 0xFF00, 0xFF, true)},
        LayoutCase{"bgr24_padded", 174, Layout(24, 3, 2, 0xFF0000, 0xFF00, 0xFF)},
        LayoutCase{"bgr24_in_32", 31, Layout(24, 4, 0, 0xFF0000, 0xFF00, 0xFF)},
        LayoutCase{"rgb565_padded", 31, Layout(16, 2, 6, 0xF800, 0x07E0, 0x1F)},
        LayoutCase{"rgb565_spaced", 31, Layout(16, 4, 0, 0xF800, 0x07E0, 0x1F)},
        LayoutCase{"xbgr32", 33, Layout(32, 4, 0, 0xFF, 0xFF00, 0xFF0000)},
        LayoutCase{"rgb101010", 33, Layout(32, 4, 0, 0x3FF00000, 0xFFC00, 0x3FF)},
        LayoutCase{"bgr565", 30, Layout(16, 2, 0, 0x1F, 0x07E0, 0xF800)}),
    [](const auto& param) { return std::string(param.param.name); });

// A screen that changes its layout after Init (a new mode) is not read
// with the old geometry: the grab fails as a failed refresh does.
TEST(DirectDrawLayoutChange, ChangedSurfaceIsNotReadWithTheOldGeometry) {
  LogCapture log;
  auto screen = std::make_shared<ColourDevice>(20, 5, Layout(32, 4, 0, 0xFF0000, 0xFF00, 0xFF));
  screen->SetColour(1, 1, Rgb{255, 255, 255});
  DirectDrawFrameBuffer source;
  const uint16_t* frame = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartOn(screen, source, frame));
  const std::vector<uint16_t> before(frame, frame + 100);
  screen->SetLayout(Layout(16, 2, 0, 0xF800, 0x07E0, 0x1F));
  screen->SetColour(2, 2, Rgb{255, 0, 0});
  EXPECT_TRUE(source.Grab(&frame));
  EXPECT_EQ(std::vector<uint16_t>(frame, frame + 100), before);
  EXPECT_EQ(log.Count("#FB DirectDraw surface layout changed!\n"), 1u);
  EXPECT_TRUE(FrameLockFree(*screen));
  platform::SetCurrentDisplay(nullptr);
}

}  // namespace
}  // namespace quillora::test
