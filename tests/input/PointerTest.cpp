#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "input/Pointer.h"
#include "platform/display/VirtualDevice.h"
#include "platform/input/Input.h"

namespace {

using platform::PointerEventRecord;
using quillora::InjectPointerEvent;

constexpr int kWidth = 240;
constexpr int kHeight = 320;

class PointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device->SetRecording(true);
    platform::SetCurrentDisplay(device);
  }
  void TearDown() override { platform::SetCurrentDisplay(nullptr); }

  void Use(std::shared_ptr<platform::VirtualDevice> other) {
    device = std::move(other);
    device->SetRecording(true);
    platform::SetCurrentDisplay(device);
  }

  std::vector<uint32_t> Flags() const {
    std::vector<uint32_t> flags;
    for (const PointerEventRecord& e : device->PointerEvents()) flags.push_back(e.flags);
    return flags;
  }

  std::shared_ptr<platform::VirtualDevice> device =
      std::make_shared<platform::VirtualDevice>(kWidth, kHeight);
  uint8_t lastMask = 0;
};

struct ScaleCase {
  uint16_t x, y;
  int width, height;
  uint32_t dx, dy;
};

TEST_F(PointerTest, CoordinatesAreScaledByTheCutFactorAndNotClamped) {
  const ScaleCase cases[] = {
      {0, 0, 240, 320, 0, 0},
      {239, 319, 240, 320, 65247, 65076},  // factors 273 and 204
      {120, 160, 240, 320, 32760, 32640},
      {300, 400, 240, 320, 81900, 81600},  // beyond the screen: passed on
      {65535, 65535, 1, 1, 4294836225u, 4294836225u},  // the largest product fits
      {5, 5, 70000, 70000, 0, 0},  // wider than the range: factor 0
  };
  for (const ScaleCase& c : cases) {
    device->ClearEvents();
    InjectPointerEvent(0, c.x, c.y, c.width, c.height, lastMask);
    const auto events = device->PointerEvents();
    ASSERT_EQ(events.size(), 1u) << c.x << "," << c.y;
    EXPECT_EQ(events[0].flags, platform::MOUSEEVENTF_ABSOLUTE);
    EXPECT_EQ(events[0].dx, c.dx) << c.x << " on " << c.width;
    EXPECT_EQ(events[0].dy, c.dy) << c.y << " on " << c.height;
  }
}

struct MaskCase {
  const char* name;
  uint8_t lastMask;
  uint8_t mask;
  std::vector<uint32_t> flags;
};

TEST_F(PointerTest, ButtonChangesStateBothButtonsAndMovesStateNone) {
  const MaskCase cases[] = {
      {"move, no button", 0, 0, {0x8000}},
      {"move, left held", 1, 1, {0x8000}},
      {"move, middle and right held", 6, 6, {0x8000}},
      {"left pressed", 0, 1, {0x8002, 0x8010}},
      {"left released", 1, 0, {0x8004, 0x8014}},
      {"right pressed", 0, 4, {0x8004, 0x800C}},
      {"both pressed", 0, 5, {0x8002, 0x8008}},
      {"middle pressed", 0, 2, {0x8004, 0x8014}},
      {"middle released", 2, 0, {0x8004, 0x8014}},
      {"middle added to left", 1, 3, {0x8002, 0x8010}},
      {"wheel step", 0, 8, {0x8004, 0x8014}},
  };
  for (const MaskCase& c : cases) {
    device->ClearEvents();
    uint8_t caseMask = c.lastMask;
    InjectPointerEvent(c.mask, 120, 160, kWidth, kHeight, caseMask);
    EXPECT_EQ(Flags(), c.flags) << c.name;
    EXPECT_EQ(caseMask, c.mask) << c.name;
    for (const PointerEventRecord& e : device->PointerEvents()) {
      EXPECT_EQ(e.dx, 32760u) << c.name;
      EXPECT_EQ(e.dy, 32640u) << c.name;
    }
  }
}

TEST_F(PointerTest, DragWithTheLeftButton) {
  InjectPointerEvent(0, 10, 10, kWidth, kHeight, lastMask);
  InjectPointerEvent(1, 10, 10, kWidth, kHeight, lastMask);
  InjectPointerEvent(1, 20, 30, kWidth, kHeight, lastMask);
  InjectPointerEvent(1, 40, 50, kWidth, kHeight, lastMask);
  InjectPointerEvent(0, 40, 50, kWidth, kHeight, lastMask);
  const std::vector<PointerEventRecord> expected = {
      {0x8000, 2730, 2040, 10, 10},  {0x8002, 2730, 2040, 10, 10},
      {0x8010, 2730, 2040, 10, 10},  {0x8000, 5460, 6120, 20, 30},
      {0x8000, 10920, 10200, 40, 50}, {0x8004, 10920, 10200, 40, 50},
      {0x8014, 10920, 10200, 40, 50},
  };
  EXPECT_EQ(device->PointerEvents(), expected);
  EXPECT_EQ(lastMask, 0);
}

TEST_F(PointerTest, ScreenWithoutASizeInjectsNothing) {
  const int sizes[][2] = {{0, kHeight}, {kWidth, 0}, {-1, kHeight}, {0, 0}};
  for (const auto& size : sizes) {
    InjectPointerEvent(1, 10, 10, size[0], size[1], lastMask);
    EXPECT_TRUE(device->PointerEvents().empty()) << size[0] << "x" << size[1];
    EXPECT_EQ(lastMask, 0);
  }
}

// The cut factor makes the far corner 65247 rather than 65535; the layer
// must still put the pointer on the viewer's own pixel, on every pixel.
TEST_F(PointerTest, EveryViewerPixelLandsOnTheSameDevicePixel) {
  const int sizes[][2] = {{kWidth, kHeight}, {1920, 1080}};
  for (const auto& size : sizes) {
    const int width = size[0];
    const int height = size[1];
    Use(std::make_shared<platform::VirtualDevice>(width, height));
    for (int i = 0; i < std::max(width, height); ++i) {
      const auto x = static_cast<uint16_t>(std::min(i, width - 1));
      const auto y = static_cast<uint16_t>(std::min(i, height - 1));
      InjectPointerEvent(0, x, y, width, height, lastMask);
    }
    const auto events = device->PointerEvents();
    ASSERT_EQ(events.size(), static_cast<size_t>(std::max(width, height)));
    for (size_t i = 0; i < events.size(); ++i) {
      const int x = std::min(static_cast<int>(i), width - 1);
      const int y = std::min(static_cast<int>(i), height - 1);
      ASSERT_EQ(events[i].x, x) << width << "x" << height;
      ASSERT_EQ(events[i].y, y) << width << "x" << height;
    }
  }
}

TEST_F(PointerTest, FarCornerOfTheHandheldIsItsLastPixel) {
  InjectPointerEvent(0, 239, 319, kWidth, kHeight, lastMask);
  const auto events = device->PointerEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].x, 239);
  EXPECT_EQ(events[0].y, 319);
}

}  // namespace
