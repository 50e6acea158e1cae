// The capture sources over a framebuffer console: what a viewer is sent.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeDeviceIo.h"
#include "FbdevFixtures.h"
#include "capture/DevCpyFrameBuffer.h"
#include "capture/DirectDrawFrameBuffer.h"
#include "capture/RawFrameBuffer.h"
#include "platform/display/FbdevDevice.h"

namespace fbtest {
namespace {

// The delivered 5-6-5 frame of a picture.
std::vector<uint16_t> Expected565(int pattern, int width, int height) {
  std::vector<uint16_t> frame;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = PatternColour(pattern, x, y);
      frame.push_back(static_cast<uint16_t>((c.r & 0xF8) << 8 | (c.g & 0xFC) << 3 | c.b >> 3));
    }
  }
  return frame;
}

std::vector<uint16_t> Frame(const uint16_t* frame, int width, int height) {
  return {frame, frame + static_cast<size_t>(width) * height};
}

class FbdevCapture : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetCurrentDisplay(nullptr); }
};

// A 32-bit console with padded rows, panned right and down within a larger
// virtual screen: neither raw memory nor packed.
TEST_F(FbdevCapture, APaddedPannedConsoleIsDeliveredExactAndItsPanningFollowed) {
  constexpr int kWidth = 120, kHeight = 90;
  Console console = Console::Xrgb("32-bit", kWidth, kHeight, 1024).Virtual(200);
  auto io = std::make_shared<FakeDeviceIo>();
  console.Install(*io);
  console.Pan(16, 100).Paint(*io, 1);
  console.Pan(0, 7).Paint(*io, 2);
  io->SetVar(console.Pan(16, 100).Var());
  std::string error;
  auto device = platform::OpenFbdevDevice(kFramebufferPath, io, error);
  ASSERT_NE(device, nullptr) << error;
  platform::SetCurrentDisplay(device);

  quillora::RawFrameBuffer raw;
  EXPECT_FALSE(raw.Init(nullptr)) << "32-bit memory is not the raw source's";

  std::unique_ptr<quillora::FrameBuffer> sources[] = {
      std::make_unique<quillora::DirectDrawFrameBuffer>(),
      std::make_unique<quillora::DevCpyFrameBuffer>()};
  for (auto& source : sources) {
    SCOPED_TRACE(source.get() == sources[0].get() ? "DirectDraw" : "GDI copy");
    io->SetVar(console.Pan(16, 100).Var());
    ASSERT_TRUE(source->Init(nullptr));
    ASSERT_EQ(source->Width(), kWidth);
    ASSERT_EQ(source->Height(), kHeight);
    const uint16_t* frame = nullptr;
    EXPECT_TRUE(source->Grab(&frame));
    EXPECT_EQ(Frame(frame, kWidth, kHeight), Expected565(1, kWidth, kHeight));
    EXPECT_FALSE(source->Grab(&frame));

    io->SetVar(console.Pan(0, 7).Var());
    EXPECT_TRUE(source->Grab(&frame));
    EXPECT_EQ(Frame(frame, kWidth, kHeight), Expected565(2, kWidth, kHeight));
  }
}

// A 16-bit console is the raw source's; when it pans after the viewer has
// been set up, the raw source follows it as the other two do.
TEST_F(FbdevCapture, TheRawSourceFollowsA16BitConsoleThatPans) {
  constexpr int kWidth = 64, kHeight = 40;
  Console console = Console::Rgb565("16-bit", kWidth, kHeight, 160).Virtual(100);
  auto io = std::make_shared<FakeDeviceIo>();
  console.Install(*io);
  console.Pan(0, 0).Paint(*io, 1);
  console.Pan(0, 50).Paint(*io, 2);
  io->SetVar(console.Pan(0, 0).Var());
  std::string error;
  auto device = platform::OpenFbdevDevice(kFramebufferPath, io, error);
  ASSERT_NE(device, nullptr) << error;
  platform::SetCurrentDisplay(device);

  quillora::RawFrameBuffer raw;
  ASSERT_TRUE(raw.Init(nullptr));
  const uint16_t* frame = nullptr;
  EXPECT_TRUE(raw.Grab(&frame));
  EXPECT_EQ(Frame(frame, kWidth, kHeight), Expected565(1, kWidth, kHeight));
  io->SetVar(console.Pan(0, 50).Var());
  EXPECT_TRUE(raw.Grab(&frame));
  EXPECT_EQ(Frame(frame, kWidth, kHeight), Expected565(2, kWidth, kHeight));
  EXPECT_FALSE(raw.Grab(&frame));
}

}  // namespace
}  // namespace fbtest
