// The conversions into the delivered 5-6-5 frame, alone on plain memory.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "capture/PixelConvert.h"

namespace quillora::test {
namespace {

struct FastCase {
  const char* name;
  PixelLayout layout;
  PixelKernel kernel;
};

PixelLayout Layout(int bpp, int step, int rowStep, uint32_t r, uint32_t g, uint32_t b) {
  return PixelLayout{bpp, step, rowStep, r, g, b};
}

constexpr int kWidth = 37, kHeight = 5;

// The fast kernels are chosen where they apply, and each gives exactly what
// the general channel-by-channel path gives on the same memory, whatever
// its bytes (the unused ones included).
TEST(PixelConvert, FastKernelsAgreeWithTheGeneralPath) {
  const FastCase cases[] = {
      {"packed 565", Layout(16, 2, 2 * kWidth, 0xF800, 0x07E0, 0x1F), PixelKernel::kPacked565},
      {"padded 565", Layout(16, 2, 2 * kWidth + 6, 0xF800, 0x07E0, 0x1F),
       PixelKernel::kStrided565},
      {"spaced 565", Layout(16, 4, 4 * kWidth, 0xF800, 0x07E0, 0x1F), PixelKernel::kStrided565},
      {"xrgb", Layout(32, 4, 4 * kWidth, 0xFF0000, 0xFF00, 0xFF), PixelKernel::kXrgb8888},
      {"xrgb padded", Layout(32, 4, 4 * kWidth + 8, 0xFF0000, 0xFF00, 0xFF),
       PixelKernel::kXrgb8888},
      {"xrgb bottom up", Layout(32, 4, -4 * kWidth, 0xFF0000, 0xFF00, 0xFF),
       PixelKernel::kXrgb8888},
      {"bgr24", Layout(24, 3, 3 * kWidth + 1, 0xFF0000, 0xFF00, 0xFF), PixelKernel::kBgr888},
      {"bgr24 bottom up", Layout(24, 3, -(3 * kWidth + 1), 0xFF0000, 0xFF00, 0xFF),
       PixelKernel::kBgr888},
  };
  std::mt19937 random(11);
  for (const FastCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseKernel(c.layout, kWidth), c.kernel);
    const size_t rowBytes = static_cast<size_t>(std::abs(c.layout.rowStep));
    std::vector<uint8_t> memory(rowBytes * kHeight);
    for (uint8_t& byte : memory) byte = static_cast<uint8_t>(random());
    const uint8_t* top = memory.data() + (c.layout.rowStep < 0 ? rowBytes * (kHeight - 1) : 0);
    std::vector<uint16_t> fast(kWidth * kHeight), general(kWidth * kHeight);
    ConvertTo565(c.kernel, c.layout, top, kWidth, kHeight, fast.data());
    ConvertTo565(PixelKernel::kMasks, c.layout, top, kWidth, kHeight, general.data());
    EXPECT_EQ(fast, general);
  }
}

// A channel narrower than its target repeats its bits: full stays full and
// none stays none.
TEST(PixelConvert, NarrowChannelsAreWidenedByRepeatingTheirBits) {
  struct Case {
    const char* name;
    PixelLayout layout;
    uint32_t pixel;
    uint16_t expected;
  };
  const PixelLayout x1r5g5b5 = Layout(16, 2, 2, 0x7C00, 0x03E0, 0x1F);
  const PixelLayout r3g3b2 = Layout(8, 1, 1, 0xE0, 0x1C, 0x03);
  const PixelLayout r1g1b1 = Layout(8, 1, 1, 0x4, 0x2, 0x1);
  const Case cases[] = {
      {"555 white", x1r5g5b5, 0x7FFF, 0xFFFF},
      {"555 green", x1r5g5b5, 0x03E0, 0x07E0},
      {"555 green 10000", x1r5g5b5, 0x0200, 0b100001 << 5},
      {"555 top bit ignored", x1r5g5b5, 0x8000, 0x0000},
      {"332 white", r3g3b2, 0xFF, 0xFFFF},
      {"332 red 100", r3g3b2, 0x80, 0b10010 << 11},
      {"332 blue 01", r3g3b2, 0x01, 0b01010},
      {"111 red", r1g1b1, 0x4, 0xF800},
      {"111 none", r1g1b1, 0x0, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseKernel(c.layout, 1), PixelKernel::kMasks);
    uint16_t out = 0;
    ConvertTo565(PixelKernel::kMasks, c.layout, reinterpret_cast<const uint8_t*>(&c.pixel), 1, 1,
                 &out);
    EXPECT_EQ(out, c.expected);
  }
}

// Channels wider than their target keep their top bits.
TEST(PixelConvert, WideChannelsKeepTheirTopBits) {
  const PixelLayout rgb101010 = Layout(32, 4, 4, 0x3FF00000, 0xFFC00, 0x3FF);
  // Red 1000000001, green 1111110111, blue 0000011111.
  const uint32_t pixel = 0x201u << 20 | 0x3F7u << 10 | 0x01Fu;
  uint16_t out = 0;
  ConvertTo565(PixelKernel::kMasks, rgb101010, reinterpret_cast<const uint8_t*>(&pixel), 1, 1,
               &out);
  EXPECT_EQ(out, 0b10000'111111'00000);
}

}  // namespace
}  // namespace quillora::test
