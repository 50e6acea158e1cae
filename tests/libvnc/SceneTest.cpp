// Checks of the decoding tests' own ground: the expected pixel values and the
// reach of the scene. A weaker scene would let the decoding tests pass
// without ever showing libvncclient some Hextile subencoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "Scene.h"
#include "update/Encoders.h"

namespace quillora::test {
namespace {

struct PixelCase {
  ViewerFormat format;
  uint16_t source;
  uint32_t expected;
};
void PrintTo(const PixelCase& c, std::ostream* os) {
  *os << c.format.name << " 0x" << std::hex << c.source;
}

class ExpectedPixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(ExpectedPixels, KeepTheTopBitsOfEachChannel) {
  const PixelCase& c = GetParam();
  EXPECT_EQ(ExpectedPixel(c.source, c.format), c.expected) << c.format.name << " 0x" << std::hex
                                                           << c.source;
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, ExpectedPixels,
    ::testing::Values(PixelCase{kServerOwn, 0xFFFF, 0xFFDF}, PixelCase{kServerOwn, 0xF800, 0xF800},
                      PixelCase{kServerOwn, 0x07E0, 0x07C0}, PixelCase{kServerOwn, 0x001F, 0x001F},
                      PixelCase{kServerOwn, 0x0020, 0x0000}, PixelCase{kServerOwn, 0x1234, 0x1214},
                      PixelCase{kRgb565, 0xFFFF, 0xFFFF}, PixelCase{kRgb565, 0x1234, 0x1234},
                      PixelCase{kBgr233, 0xFFFF, 0xFF}, PixelCase{kBgr233, 0xF800, 0x07},
                      PixelCase{kBgr233, 0x07E0, 0x38}, PixelCase{kBgr233, 0x001F, 0xC0},
                      PixelCase{kRgb888, 0xFFFF, 0xF8FCF8}, PixelCase{kRgb888, 0x0821, 0x080408}),
    [](const auto& p) {
      std::ostringstream name;
      name << p.param.format.name << "Of" << std::hex << std::uppercase << p.param.source;
      return name.str();
    });

TEST(CoveredBits, AreTheChannelBitsAtTheirShifts) {
  EXPECT_EQ(CoveredBits(kServerOwn), 0xFFDFu);
  EXPECT_EQ(CoveredBits(kBgr233), 0xFFu);
  EXPECT_EQ(CoveredBits(kRgb888), 0x00FFFFFFu);
}

// The subencoding byte of every tile of a Hextile stream.
std::multiset<int> Subencodings(const std::vector<uint8_t>& stream, int width, int height,
                                int bytesPerPixel, int* mostSubrects) {
  std::multiset<int> seen;
  size_t at = 0;
  *mostSubrects = 0;
  for (int ty = 0; ty < height; ty += 16) {
    for (int tx = 0; tx < width; tx += 16) {
      if (at >= stream.size()) return {};
      const int tileW = std::min(16, width - tx), tileH = std::min(16, height - ty);
      const int kind = stream[at++];
      seen.insert(kind);
      if (kind & 1) {
        at += static_cast<size_t>(tileW * tileH * bytesPerPixel);
        continue;
      }
      at += static_cast<size_t>(((kind & 2) ? bytesPerPixel : 0) + ((kind & 4) ? bytesPerPixel : 0));
      if (!(kind & 8) || at >= stream.size()) continue;
      const int count = stream[at++];
      *mostSubrects = std::max(*mostSubrects, count);
      at += static_cast<size_t>(count * (2 + ((kind & 16) ? bytesPerPixel : 0)));
    }
  }
  return at == stream.size() ? seen : std::multiset<int>{};
}

struct SceneCase {
  ViewerFormat format;
  int width, height;
};
void PrintTo(const SceneCase& c, std::ostream* os) {
  *os << c.format.name << " " << c.width << "x" << c.height;
}

class SceneReach : public ::testing::TestWithParam<SceneCase> {};

TEST_P(SceneReach, NeedsEveryHextileSubencoding) {
  const SceneCase& c = GetParam();
  platform::VirtualDevice device(c.width, c.height);
  PaintScene(device, 1);
  const int bytesPerPixel = c.format.bitsPerPixel / 8;
  const PixelFormat format{c.format.bitsPerPixel, c.format.depth, c.format.bigEndian, 1,
                           c.format.redMax, c.format.greenMax, c.format.blueMax,
                           c.format.redShift, c.format.greenShift, c.format.blueShift};
  Encoder& hextile = EncoderFor(kEncodingHextile);
  std::vector<uint8_t> stream(hextile.MaxBytes(c.width, c.height, format));
  EncodeScratch scratch;
  const std::optional<size_t> size =
      hextile.Encode(device.Pixels(), c.width, c.height, format, scratch, stream);
  ASSERT_TRUE(size);
  stream.resize(*size);
  int mostSubrects = 0;
  const std::multiset<int> seen = Subencodings(stream, c.width, c.height, bytesPerPixel, &mostSubrects);
  ASSERT_FALSE(seen.empty()) << "the stream does not parse";
  // Solid (same and new background), raw, two colours with and without a new
  // background or foreground, coloured subrectangles with and without a new
  // background.
  for (const int kind : {0, 1, 2, 8, 10, 12, 14, 24, 26}) {
    EXPECT_GT(seen.count(kind), 0u) << "subencoding " << kind;
  }
  // The one-pixel checkerboard: two colours at 128 subrectangles.
  EXPECT_EQ(mostSubrects, 128);
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneReach,
                         ::testing::Values(SceneCase{kBgr233, 220, 176}, SceneCase{kRgb565, 220, 176},
                                           SceneCase{kRgb888, 220, 176}, SceneCase{kServerOwn, 240, 320},
                                           SceneCase{kBgr233, 176, 220}),
                         [](const auto& p) {
                           return std::string(p.param.format.name) + "_" + std::to_string(p.param.width) + "x" +
                                  std::to_string(p.param.height);
                         });

}  // namespace
}  // namespace quillora::test
