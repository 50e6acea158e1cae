// The GDI source: the screen copied into a 24-bit bottom-up bitmap and
// converted to 5-6-5.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "AllocationCount.h"
#include "ColourDevice.h"
#include "FirstFrame.h"
#include "TestSupport.h"
#include "capture/DevCpyFrameBuffer.h"
#include "capture/PixelConvert.h"
#include "platform/Faults.h"
#include "platform/display/DisplayFaults.h"

namespace quillora::test {
namespace {

using platform::displayFaults;
using platform::ResetFaults;

// What a test had of the layer's GDI objects before it started.
struct GdiCounts {
  int screens = displayFaults().screenContexts;
  int memories = displayFaults().memoryContexts;
  int bitmaps = displayFaults().bitmaps;
  bool operator==(const GdiCounts&) const = default;
};

class DevCpySource : public ::testing::Test {
 protected:
  void TearDown() override {
    ResetFaults();
    platform::SetCurrentDisplay(nullptr);
  }
  LogCapture log;
};

TEST_F(DevCpySource, FailedInitLogsItsRecordWithoutNewlineAndGivesEverythingBack) {
  struct Case {
    std::function<void()> inject;
    std::string record;
  };
  const Case cases[] = {
      {[] { displayFaults().getDC = true; }, "#FB Could not getDC"},
      {[] { displayFaults().clipBox = true; }, "#FB Could not get clip box"},
      {[] { displayFaults().dibSection = true; }, "#FB Error creating bitmap!"},
  };
  platform::SetCurrentDisplay(std::make_shared<platform::VirtualDevice>(40, 30));
  const GdiCounts before;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    ResetFaults();
    c.inject();
    const size_t logged = log.Text().size();
    {
      DevCpyFrameBuffer source;
      EXPECT_FALSE(source.Init(nullptr));
    }
    EXPECT_EQ(log.Text().substr(logged), c.record);
    EXPECT_EQ(GdiCounts{}, before);
  }
}

TEST_F(DevCpySource, HoldsItsContextsAndBitmapUntilDestroyed) {
  platform::SetCurrentDisplay(std::make_shared<platform::VirtualDevice>(40, 30));
  const GdiCounts before;
  {
    DevCpyFrameBuffer source;
    ASSERT_TRUE(source.Init(nullptr));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(source.Width(), 40);
    EXPECT_EQ(source.Height(), 30);
    EXPECT_EQ(GdiCounts{},
              (GdiCounts{before.screens + 1, before.memories + 1, before.bitmaps + 1}));
  }
  EXPECT_EQ(GdiCounts{}, before);
}

TEST_F(DevCpySource, ConvertsEachPixelByTheTopBitsOfItsChannels) {
  struct Case {
    Rgb colour;
    uint16_t pixel;
  };
  const Case cases[] = {
      {{255, 255, 255}, 0xFFFF}, {{255, 0, 0}, 0xF800}, {{0, 255, 0}, 0x07E0},
      {{0, 0, 255}, 0x001F},     {{7, 3, 7}, 0x0000},   {{8, 4, 8}, 0x0821},
  };
  constexpr int kCount = static_cast<int>(std::size(cases));
  auto screen = std::make_shared<ColourDevice>(kCount, 1);
  for (int i = 0; i < kCount; ++i) screen->SetColour(i, 0, cases[i].colour);
  DevCpyFrameBuffer source;
  const uint16_t* frame = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartOn(screen, source, frame));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(frame[i], cases[i].pixel) << i;
}

// 174 x 3 bytes = 522: each bitmap row is filled up to 524 bytes, and a
// conversion that ignored the filling would slant the picture.
TEST_F(DevCpySource, PaddedRowsGiveAnUnslantedFrameTopRowFirst) {
  constexpr int kWidth = 174, kHeight = 9;
  auto screen = std::make_shared<ColourDevice>(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      screen->SetColour(x, y, Rgb{static_cast<uint8_t>(x + 40), static_cast<uint8_t>(y * 28),
                                  static_cast<uint8_t>(x * 3 + y)});
    }
  }
  DevCpyFrameBuffer source;
  const uint16_t* frame = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartOn(screen, source, frame));
  const std::vector<uint16_t> expected = screen->Expected();
  for (int y = 0; y < kHeight; ++y) {
    EXPECT_TRUE(std::equal(expected.begin() + y * kWidth, expected.begin() + (y + 1) * kWidth,
                           frame + y * kWidth))
        << "row " << y;
  }
  // The top row is the screen's top row (green 0), not the bottom one.
  EXPECT_EQ(frame[0], Rgb565(40, 0, 0));
}

// The virtual device's copy widens 5-6-5 so that the conversion gives every
// pixel back exactly.
TEST_F(DevCpySource, VirtualScreenComesBackExactly) {
  auto device = std::make_shared<platform::VirtualDevice>(174, 11);
  std::mt19937 random(3);
  for (uint16_t& p : device->Pixels()) p = static_cast<uint16_t>(random());
  DevCpyFrameBuffer source;
  const uint16_t* frame = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartOn(device, source, frame));
  EXPECT_TRUE(std::equal(device->Pixels().begin(), device->Pixels().end(), frame));
}

TEST_F(DevCpySource, UnchangedScreenIsReportedUnchangedOnTheSecondGrab) {
  auto device = std::make_shared<platform::VirtualDevice>(40, 30);
  device->Fill(0x1234);
  platform::SetCurrentDisplay(device);
  DevCpyFrameBuffer source;
  ASSERT_TRUE(source.Init(nullptr));
  const uint16_t* first = nullptr;
  EXPECT_TRUE(source.Grab(&first));
  const uint16_t* second = nullptr;
  EXPECT_FALSE(source.Grab(&second));
  EXPECT_EQ(second, first);
  device->SetPixel(39, 29, 0x8000);
  EXPECT_TRUE(source.Grab(&second));
  EXPECT_EQ(second[40 * 30 - 1], 0x8000);
  EXPECT_FALSE(source.Grab(&second));
}

// A screen that can no longer be copied (the display has gone) is a failed
// refresh: "changed", the last frame again, and a record each time.
TEST_F(DevCpySource, FailedCopyResendsTheLastFrame) {
  const std::string record = "#FB DevCpy screen copy failed!\n";
  auto screen = std::make_shared<ColourDevice>(10, 4);
  screen->SetColour(2, 1, Rgb{255, 0, 0});
  DevCpyFrameBuffer source;
  const uint16_t* frame = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartOn(screen, source, frame));
  const std::vector<uint16_t> before(frame, frame + 40);
  screen->SetColour(3, 3, Rgb{0, 255, 0});
  screen->FailCopies(true);
  for (size_t i = 1; i <= 3; ++i) {
    const uint16_t* again = nullptr;
    EXPECT_TRUE(source.Grab(&again));
    EXPECT_EQ(again, frame);
    EXPECT_EQ(std::vector<uint16_t>(again, again + 40), before);
    EXPECT_EQ(log.Count(record), i);
  }
  screen->FailCopies(false);
  EXPECT_TRUE(source.Grab(&frame));
  EXPECT_EQ(std::vector<uint16_t>(frame, frame + 40), screen->Expected());
}

}  // namespace
}  // namespace quillora::test
