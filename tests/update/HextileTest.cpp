// Hextile output byte for byte, for each pixel size: the choice of background
// and foreground, the subrectangle search, the raw fallback and the tiling.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "HextileFixtures.h"
#include "update/Encoders.h"

namespace quillora {
namespace {

using test::EncodeHextile;
using test::Frame;
using test::Wire;

constexpr uint8_t kRaw = 1;
constexpr uint8_t kBackground = 2;
constexpr uint8_t kForeground = 4;
constexpr uint8_t kSubrects = 8;
constexpr uint8_t kColoured = 16;

// Four colours whose bytes all differ, so that a pixel written in the wrong
// byte order or with the wrong size shows.
struct Palette {
  uint32_t a, b, c, k;
};
Palette PaletteFor(int bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1: return {0x12, 0xAB, 0x5A, 0x0F};
    case 2: return {0x1234, 0xABCD, 0x5A0F, 0x00FF};
    default: return {0x12345678, 0xABCDEF01, 0x5A0F1E2D, 0xFF0000FF};
  }
}

class Hextile : public testing::TestWithParam<int> {
 protected:
  int B() const { return GetParam(); }
  Palette p = PaletteFor(GetParam());
};

TEST_P(Hextile, OneColourFrameSendsItsBackgroundOnce) {
  const Frame frame(32, 32, B(), p.a);
  EXPECT_EQ(EncodeHextile(frame), Wire(B()).U8(kBackground).Pixel(p.a).U8(0).U8(0).U8(0).Bytes());
}

struct TileCase {
  const char* what;
  std::function<void(Frame&, const Palette&)> draw;  // on a 16 x 16 tile of colour a
  std::function<Wire(Wire, const Palette&)> expect;
};

TEST_P(Hextile, SingleTiles) {
  const std::vector<TileCase> cases = {
      {"128/128 tie: the colour met second is the background",
       [](Frame& f, const Palette& c) {
         for (int y = 8; y < 16; ++y)
           for (int x = 0; x < 16; ++x) f.Set(x, y, c.c);
       },
       [](Wire w, const Palette& c) {
         return w.U8(kBackground | kForeground | kSubrects).Pixel(c.c).Pixel(c.a).U8(1).Rect(0, 0, 16, 8);
       }},
      {"tie met at the third colour: the second colour wins though the first fills the tile",
       [](Frame& f, const Palette& c) {
         f.Set(1, 0, c.b);
         f.Set(2, 0, c.c);
       },
       [](Wire w, const Palette& c) {
         // Growing ignores the marks: the last rectangle overlaps the third.
         return w.U8(kBackground | kSubrects | kColoured)
             .Pixel(c.b)
             .U8(4)
             .Pixel(c.a)
             .Rect(0, 0, 1, 16)
             .Pixel(c.c)
             .Rect(2, 0, 1, 1)
             .Pixel(c.a)
             .Rect(3, 0, 13, 16)
             .Pixel(c.a)
             .Rect(1, 1, 15, 15);
       }},
      {"lone pixel in the bottom-right corner",
       [](Frame& f, const Palette& c) { f.Set(15, 15, c.k); },
       [](Wire w, const Palette& c) {
         return w.U8(kBackground | kForeground | kSubrects).Pixel(c.a).Pixel(c.k).U8(1).U8(0xFF).U8(0x00);
       }},
      {"rectangle stops at the first row that is not all its colour",
       [](Frame& f, const Palette& c) {
         for (int x = 2; x < 6; ++x) f.Set(x, 5, c.k);
         for (int x = 2; x < 4; ++x) f.Set(x, 6, c.k);
       },
       [](Wire w, const Palette& c) {
         return w.U8(kBackground | kForeground | kSubrects)
             .Pixel(c.a)
             .Pixel(c.k)
             .U8(2)
             .Rect(2, 5, 4, 1)
             .Rect(2, 6, 2, 1);
       }},
  };
  for (const TileCase& tc : cases) {
    Frame frame(16, 16, B(), p.a);
    tc.draw(frame, p);
    EXPECT_EQ(EncodeHextile(frame), tc.expect(Wire(B()), p).Bytes()) << tc.what;
  }
}

TEST_P(Hextile, ReusesTheForegroundUntilATileForgetsIt) {
  Frame frame(80, 16, B(), p.a);
  frame.Set(3, 4, p.k);  // tile 0: a with k
  frame.Set(16, 0, p.k);  // tile 1: the same two colours
  for (int y = 0; y < 16; ++y)
    for (int x = 32; x < 80; ++x) frame.Set(x, y, p.c);
  frame.Set(47, 15, p.k);  // tile 2: new background, same foreground
  frame.Set(49, 1, p.k);  // tile 3: three colours forget the foreground
  frame.Set(50, 2, p.b);
  frame.Set(69, 5, p.k);  // tile 4: the foreground is sent again
  const Wire expected = Wire(B())
                            .U8(kBackground | kForeground | kSubrects).Pixel(p.a).Pixel(p.k).U8(1).Rect(3, 4, 1, 1)
                            .U8(kSubrects).U8(1).Rect(0, 0, 1, 1)
                            .U8(kBackground | kSubrects).Pixel(p.c).U8(1).Rect(15, 15, 1, 1)
                            .U8(kSubrects | kColoured).U8(2).Pixel(p.k).Rect(1, 1, 1, 1).Pixel(p.b).Rect(2, 2, 1, 1)
                            .U8(kForeground | kSubrects).Pixel(p.k).U8(1).Rect(5, 5, 1, 1);
  EXPECT_EQ(EncodeHextile(frame), expected.Bytes());
}

// Background b on the even squares of a checkerboard, and a and c in turn on
// the odd ones: a third colour at pixel 3, and every odd square its own
// subrectangle, 128 of them.
Frame ThreeColourChecker(int bytesPerPixel, const Palette& c) {
  Frame frame(16, 16, bytesPerPixel, c.b);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if ((x + y) % 2 == 1) frame.Set(x, y, x % 4 < 2 ? c.a : c.c);
  return frame;
}

TEST_P(Hextile, TileNeeding128SubrectanglesGoesRawAndTheNextTileRestatesItsBackground) {
  const Frame tile = ThreeColourChecker(B(), p);
  Frame frame(32, 16, B(), p.b);
  for (int y = 0; y < 16; ++y) {
    std::copy_n(tile.Bytes().begin() + y * 16 * B(), 16 * B(), frame.Bytes().begin() + y * 32 * B());
  }
  std::vector<uint8_t> expected{kRaw};
  expected.insert(expected.end(), tile.Bytes().begin(), tile.Bytes().end());
  const Wire second = Wire(B()).U8(kBackground).Pixel(p.b);
  expected.insert(expected.end(), second.Bytes().begin(), second.Bytes().end());
  EXPECT_EQ(EncodeHextile(frame), expected);
}

TEST_P(Hextile, TileOf127SubrectanglesStaysCodedEvenWhenLongerThanRaw) {
  Frame frame = ThreeColourChecker(B(), p);
  frame.Set(15, 14, p.b);  // the last odd square joins the background
  const std::vector<uint8_t> out = EncodeHextile(frame);
  const size_t coded = 1 + B() + 1 + 127 * (B() + 2);
  ASSERT_EQ(out.size(), coded);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 2 + B()),
            Wire(B()).U8(kBackground | kSubrects | kColoured).Pixel(p.b).U8(127).Bytes());
  // With 1-byte pixels this tile is 384 bytes against 257 raw.
  EXPECT_LE(coded, HextileBufferSize(16, 16, B()));
}

INSTANTIATE_TEST_SUITE_P(PixelSizes, Hextile, testing::Values(1, 2, 4),
                         [](const testing::TestParamInfo<int>& param) { return std::to_string(param.param) + "Byte"; });

// Every tile gets a lone pixel in its own bottom-right corner, so that its
// subrectangle bytes spell the tile's width and height.
TEST(HextileTiling, EdgeTilesTakeWhatIsLeft) {
  struct Shape {
    int width, height;
    std::vector<int> columns, rows;
  };
  const std::vector<int> fourteenTiles = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 12};
  const std::vector<int> elevenTiles(11, 16);
  const std::vector<Shape> shapes = {{220, 176, fourteenTiles, elevenTiles}, {176, 220, elevenTiles, fourteenTiles}};
  constexpr uint16_t kPaper = 0x7BEF, kInk = 0xF81F;
  for (const Shape& s : shapes) {
    Frame frame(s.width, s.height, 2, kPaper);
    Wire expected(2);
    bool first = true;
    for (int ty = 0, y = 0; ty < static_cast<int>(s.rows.size()); y += s.rows[ty++]) {
      for (int tx = 0, x = 0; tx < static_cast<int>(s.columns.size()); x += s.columns[tx++]) {
        const int w = s.columns[tx], h = s.rows[ty];
        frame.Set(x + w - 1, y + h - 1, kInk);
        if (first) expected.U8(kBackground | kForeground | kSubrects).Pixel(kPaper).Pixel(kInk);
        if (!first) expected.U8(kSubrects);
        expected.U8(1).Rect(w - 1, h - 1, 1, 1);
        first = false;
      }
    }
    EXPECT_EQ(EncodeHextile(frame), expected.Bytes()) << s.width << "x" << s.height;
  }
}

}  // namespace
}  // namespace quillora
