// The raw frame-buffer source over the virtual device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "AllocationCount.h"
#include "TestSupport.h"
#include "capture/RawFrameBuffer.h"
#include "platform/Faults.h"
#include "platform/display/DisplayFaults.h"

namespace quillora::test {
namespace {

class RawSource : public ::testing::Test {
 protected:
  void SetUp() override {
    device = std::make_shared<platform::VirtualDevice>(20, 10);
    for (size_t i = 0; i < device->Pixels().size(); ++i) {
      device->Pixels()[i] = static_cast<uint16_t>(i * 7919);
    }
    platform::SetCurrentDisplay(device);
  }
  void TearDown() override { platform::ResetFaults(); }

  bool FrameEqualsDevice(const uint16_t* frame) const {
    return std::memcmp(frame, device->Pixels().data(), device->Pixels().size_bytes()) == 0;
  }

  LogCapture log;
  std::shared_ptr<platform::VirtualDevice> device;
};

TEST_F(RawSource, GrabReportsChangesAgainstItsLastFrame) {
  RawFrameBuffer source;
  ASSERT_TRUE(source.Init(nullptr));
  EXPECT_EQ(source.Width(), 20);
  EXPECT_EQ(source.Height(), 10);
  EXPECT_EQ(log.Text(), "#FB -> Init Raw Framebuffer!\n");

  const uint16_t* first = nullptr;
  EXPECT_TRUE(source.Grab(&first));
  EXPECT_TRUE(FrameEqualsDevice(first));
  const uint16_t* second = nullptr;
  EXPECT_FALSE(source.Grab(&second));
  EXPECT_EQ(second, first);

  // One byte anywhere, the last one included.
  for (size_t index : {size_t{0}, size_t{97}, device->Pixels().size() - 1}) {
    device->Pixels()[index] ^= 0x0100;
    const uint16_t* frame = nullptr;
    EXPECT_TRUE(source.Grab(&frame)) << index;
    EXPECT_TRUE(FrameEqualsDevice(frame)) << index;
    EXPECT_FALSE(source.Grab(&frame)) << index;
  }
}

TEST_F(RawSource, InitFailsWithItsRecord) {
  struct Case {
    void (*inject)();
    const char* record;
  };
  const Case cases[] = {
      {[] { platform::displayFaults().escape = true; }, "#FB ExtEscape failed!\n"},
      {[] { platform::displayFaults().formatCode = 2; }, "#FB Framebuffer format not supported!\n"},
      {[] { platform::displayFaults().formatCode = 0; }, "#FB Framebuffer format not supported!\n"},
      {[] { platform::displayFaults().getDC = true; }, "#FB Framebuffer handle not opened!\n"},
  };
  for (const Case& c : cases) {
    platform::ResetFaults();
    c.inject();
    const size_t before = log.Count(c.record);
    RawFrameBuffer source;
    EXPECT_FALSE(source.Init(nullptr)) << c.record;
    EXPECT_EQ(log.Count(c.record), before + 1) << c.record;
  }
}

TEST_F(RawSource, EscapeThatStopsAnsweringResendsThePreviousFrame) {
  RawFrameBuffer source;
  ASSERT_TRUE(source.Init(nullptr));
  const uint16_t* frame = nullptr;
  ASSERT_TRUE(source.Grab(&frame));
  const std::vector<uint16_t> before(frame, frame + device->Pixels().size());
  platform::displayFaults().escape = true;
  device->Fill(0xFFFF);
  for (int i = 0; i < 3; ++i) {
    const uint16_t* again = nullptr;
    EXPECT_TRUE(source.Grab(&again));
    EXPECT_EQ(again, frame);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), again));
  }
}

// The previous frame sent again goes out whole: every row counts as changed,
// as the result says, though none differs.
TEST_F(RawSource, UnansweredEscapeCountsEveryRowChanged) {
  RawFrameBuffer source;
  ASSERT_TRUE(source.Init(nullptr));
  const uint16_t* frame = nullptr;
  ASSERT_TRUE(source.Grab(&frame));
  ASSERT_FALSE(source.Grab(&frame));
  platform::displayFaults().escape = true;
  EXPECT_TRUE(source.Grab(&frame));
  for (int y = 0; y < source.Height(); ++y) EXPECT_TRUE(source.Changed().Row(y)) << y;
}

TEST_F(RawSource, NoFrameEverCapturedHandsOutBlack) {
  RawFrameBuffer source;
  ASSERT_TRUE(source.Init(nullptr));
  platform::displayFaults().escape = true;
  const uint16_t* frame = nullptr;
  EXPECT_TRUE(source.Grab(&frame));
  ASSERT_NE(frame, nullptr);
  for (size_t i = 0; i < device->Pixels().size(); ++i) EXPECT_EQ(frame[i], 0) << i;
}

// Beside what every source shares (a grab allocates nothing): a grab whose
// escape goes unanswered allocates nothing either.
TEST_F(RawSource, AnUnansweredGrabAllocatesNothing) {
  RawFrameBuffer source;
  ASSERT_TRUE(source.Init(nullptr));
  const uint16_t* frame = nullptr;
  (void)source.Grab(&frame);
  AllocationCount allocations;
  platform::displayFaults().escape = true;
  const bool unanswered = source.Grab(&frame);
  EXPECT_EQ(allocations.Stop(), 0);
  EXPECT_TRUE(unanswered);
}

// The source holds the device whose memory it reads: replacing the screen
// (or closing it) while a viewer is served leaves that viewer reading the old
// screen's memory, alive, not freed memory.
TEST(RawSourceLifetime, ReplacedDisplayStaysAliveForItsSource) {
  LogCapture log;
  auto first = std::make_shared<platform::VirtualDevice>(20, 10);
  first->Fill(0x1234);
  platform::SetCurrentDisplay(first);
  std::weak_ptr<platform::VirtualDevice> watch = first;
  first.reset();
  {
    RawFrameBuffer source;
    ASSERT_TRUE(source.Init(nullptr));
    auto second = std::make_shared<platform::VirtualDevice>(20, 10);
    second->Fill(0x4321);
    platform::SetCurrentDisplay(second);

    const uint16_t* frame = nullptr;
    EXPECT_TRUE(source.Grab(&frame));  // read freed memory before the device was held
    for (int i = 0; i < 20 * 10; ++i) ASSERT_EQ(frame[i], 0x1234) << i;
    ASSERT_FALSE(watch.expired());
    // Still the held device's screen that is followed.
    watch.lock()->SetPixel(19, 9, 0x0001);
    EXPECT_TRUE(source.Grab(&frame));
    EXPECT_EQ(frame[20 * 10 - 1], 0x0001);
  }
  EXPECT_TRUE(watch.expired());
  platform::SetCurrentDisplay(nullptr);
}

// Sources of one screen share the frames they hand out, yet each reports a
// change against the frame it handed out last: one that missed B sees no
// change when the screen is back at A, and a frame handed out stays as it
// was while the others move on.
TEST_F(RawSource, EachSourceComparesWithItsOwnLastFrame) {
  constexpr uint16_t kA = 0x1234;
  constexpr uint16_t kB = 0x4321;
  struct Step {
    int fill;  // -1: the screen stays
    int source;
    bool changed;
  };
  const Step steps[] = {
      {kA, 0, true}, {-1, 1, true}, {-1, 2, true}, {-1, 0, false},
      {kB, 1, true},                                    // 0 and 2 are busy
      {kA, 0, false}, {-1, 1, true}, {-1, 2, false},    // A -> B -> A
      {kB, 2, true}, {-1, 0, true}, {-1, 1, true},      // the newest frame taken up
      {-1, 0, false}, {-1, 1, false}, {-1, 2, false},
  };
  RawFrameBuffer sources[3];
  for (RawFrameBuffer& source : sources) ASSERT_TRUE(source.Init(nullptr));
  const uint16_t* frames[3] = {};
  uint16_t shown[3] = {};
  int index = 0;
  for (const Step& step : steps) {
    if (step.fill >= 0) device->Fill(static_cast<uint16_t>(step.fill));
    const auto source = static_cast<size_t>(step.source);
    EXPECT_EQ(sources[source].Grab(&frames[source]), step.changed) << "step " << index;
    EXPECT_TRUE(FrameEqualsDevice(frames[source])) << "step " << index;
    shown[source] = frames[source][0];
    for (size_t other = 0; other < 3; ++other) {
      if (!frames[other]) continue;
      const std::vector<uint16_t> whole(device->Pixels().size(), shown[other]);
      EXPECT_EQ(std::memcmp(frames[other], whole.data(), device->Pixels().size_bytes()), 0)
          << "step " << index << ", source " << other;
    }
    ++index;
  }
}

}  // namespace
}  // namespace quillora::test
