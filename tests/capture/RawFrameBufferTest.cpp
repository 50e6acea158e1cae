// The raw frame-buffer source over the virtual device.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "capture/RawFrameBuffer.h"
#include "platform/Faults.h"

namespace quillora::test {
namespace {

class RawSource : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = std::make_shared<platform::VirtualDevice>(20, 10);
    for (size_t i = 0; i < device_->Pixels().size(); ++i) {
      device_->Pixels()[i] = static_cast<uint16_t>(i * 7919);
    }
    platform::SetCurrentDisplay(device_);
  }
  void TearDown() override { platform::faults().Reset(); }

  bool FrameEqualsDevice(const uint16_t* frame) const {
    return std::memcmp(frame, device_->Pixels().data(), device_->Pixels().size_bytes()) == 0;
  }

  LogCapture log_;
  std::shared_ptr<platform::VirtualDevice> device_;
};

TEST_F(RawSource, GrabReportsChangesAgainstItsLastFrame) {
  RawFrameBuffer source;
  ASSERT_TRUE(source.Init(nullptr));
  EXPECT_EQ(source.Width(), 20);
  EXPECT_EQ(source.Height(), 10);
  EXPECT_EQ(log_.Text(), "#FB -> Init Raw Framebuffer!\n");

  const uint16_t* first = nullptr;
  EXPECT_TRUE(source.Grab(&first));
  EXPECT_TRUE(FrameEqualsDevice(first));
  const uint16_t* second = nullptr;
  EXPECT_FALSE(source.Grab(&second));
  EXPECT_EQ(second, first);

  // One byte anywhere, the last one included.
  for (size_t index : {size_t{0}, size_t{97}, device_->Pixels().size() - 1}) {
    device_->Pixels()[index] ^= 0x0100;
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
      {[] { platform::faults().escape = true; }, "#FB ExtEscape failed!\n"},
      {[] { platform::faults().formatCode = 2; }, "#FB Framebuffer format not supported!\n"},
      {[] { platform::faults().formatCode = 0; }, "#FB Framebuffer format not supported!\n"},
      {[] { platform::faults().getDC = true; }, "#FB Framebuffer handle not opened!\n"},
  };
  for (const Case& c : cases) {
    platform::faults().Reset();
    c.inject();
    const size_t before = log_.Count(c.record);
    RawFrameBuffer source;
    EXPECT_FALSE(source.Init(nullptr)) << c.record;
    EXPECT_EQ(log_.Count(c.record), before + 1) << c.record;
  }
}

TEST_F(RawSource, EscapeThatStopsAnsweringResendsThePreviousFrame) {
  RawFrameBuffer source;
  ASSERT_TRUE(source.Init(nullptr));
  const uint16_t* frame = nullptr;
  ASSERT_TRUE(source.Grab(&frame));
  const std::vector<uint16_t> before(frame, frame + device_->Pixels().size());
  platform::faults().escape = true;
  device_->Fill(0xFFFF);
  for (int i = 0; i < 3; ++i) {
    const uint16_t* again = nullptr;
    EXPECT_TRUE(source.Grab(&again));
    EXPECT_EQ(again, frame);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), again));
  }
}

TEST_F(RawSource, NoFrameEverCapturedHandsOutBlack) {
  RawFrameBuffer source;
  ASSERT_TRUE(source.Init(nullptr));
  platform::faults().escape = true;
  const uint16_t* frame = nullptr;
  EXPECT_TRUE(source.Grab(&frame));
  ASSERT_NE(frame, nullptr);
  for (size_t i = 0; i < device_->Pixels().size(); ++i) EXPECT_EQ(frame[i], 0) << i;
}

}  // namespace
}  // namespace quillora::test
