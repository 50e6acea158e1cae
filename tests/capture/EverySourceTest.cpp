// What every capture source shares: a grab allocates nothing, and drawing
// on the device and grabbing exclude each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "AllocationCount.h"
#include "TestSupport.h"
#include "capture/DevCpyFrameBuffer.h"
#include "capture/DirectDrawFrameBuffer.h"
#include "capture/RawFrameBuffer.h"
#include "platform/display/VirtualDevice.h"

namespace quillora::test {
namespace {

struct Source {
  const char* name;
  std::function<std::unique_ptr<FrameBuffer>()> make;
};

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

class EverySource : public ::testing::TestWithParam<Source> {};

TEST_P(EverySource, GrabsAllocateNothing) {
  LogCapture log;
  auto device = std::make_shared<platform::VirtualDevice>(40, 30);
  platform::SetCurrentDisplay(device);
  const auto source = GetParam().make();
  ASSERT_TRUE(source->Init(nullptr));
  AllocationCount allocations;
  const uint16_t* frame = nullptr;
  const bool first = source->Grab(&frame);
  const bool same = source->Grab(&frame);
  device->SetPixel(3, 4, 0xABCD);
  const bool changed = source->Grab(&frame);
  EXPECT_EQ(allocations.Stop(), 0);
  EXPECT_TRUE(first);
  EXPECT_FALSE(same);
  EXPECT_TRUE(changed);
  platform::SetCurrentDisplay(nullptr);
}

// Every grab sees a whole Fill, never the top of one and the bottom of the
// one before.
TEST_P(EverySource, GrabNeverSeesHalfADrawing) {
  constexpr int kFills = 3000;
  constexpr int kGrabs = 200;
  LogCapture log;
  auto device = std::make_shared<platform::VirtualDevice>();
  platform::SetCurrentDisplay(device);
  const auto source = GetParam().make();
  ASSERT_TRUE(source->Init(nullptr));
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    for (int i = 1; i <= kFills && !stop; ++i) device->Fill(static_cast<uint16_t>(i));
  });
  const size_t count = device->Pixels().size();
  int torn = 0;
  for (int g = 0; g < kGrabs; ++g) {
    const uint16_t* frame = nullptr;
    (void)source->Grab(&frame);
    if (!std::all_of(frame, frame + count, [&](uint16_t p) { return p == frame[0]; })) ++torn;
  }
  stop = true;
  painter.join();
  EXPECT_EQ(torn, 0);
  platform::SetCurrentDisplay(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Capture, EverySource,
    ::testing::Values(Source{"Raw", [] { return std::make_unique<RawFrameBuffer>(); }},
                      Source{"DirectDraw", [] { return std::make_unique<DirectDrawFrameBuffer>(); }},
                      Source{"DevCpy", [] { return std::make_unique<DevCpyFrameBuffer>(); }}),
    [](const auto& source) { return std::string(source.param.name); });

}  // namespace
}  // namespace quillora::test
