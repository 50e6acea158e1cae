// The Hextile encoder against a slow reference that reads the encoder's rules
// pixel by pixel, with no masks and no shortcuts, compared byte for byte on
// random frames: sizes that are and are not multiples of 16, every pixel
// size, and tiles painted from palettes of one to five colours or with noise,
// mixed within one frame so that tiles lean on the colours remembered from
// the tiles before them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "HextileFixtures.h"
#include "update/Encoders.h"

namespace quillora {
namespace {

using test::Frame;

constexpr int kTile = 16;

uint32_t PixelAt(const Frame& frame, int x, int y) {
  const size_t b = static_cast<size_t>(frame.BytesPerPixel());
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(frame.Width()) + static_cast<size_t>(x)) * b;
  uint32_t value = 0;
  for (size_t i = 0; i < b; ++i) value |= uint32_t{frame.Bytes()[at + i]} << (8 * i);
  return value;
}

void PutPixel(std::vector<uint8_t>& out, uint32_t value, int bytesPerPixel) {
  for (int i = 0; i < bytesPerPixel; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A colour remembered from an earlier tile of the frame.
struct Remembered {
  uint32_t value = 0;
  bool valid = false;

  // True when `c` must be sent: nothing valid is remembered, or another colour.
  bool Differs(uint32_t c) const { return !valid || value != c; }
  void Set(uint32_t c) { value = c, valid = true; }
};

// One tile of the reference, as the rules state it.
class ReferenceTile {
 public:
  ReferenceTile(const Frame& source, int x0, int y0)
      : frame(source), left(x0), top(y0), width(std::min(kTile, source.Width() - x0)),
        height(std::min(kTile, source.Height() - y0)) {}

  void Encode(std::vector<uint8_t>& out, Remembered& lastBackground, Remembered& lastForeground) const {
    const int b = frame.BytesPerPixel();
    // Scan order: the first pixel is colour one, the first that differs is
    // colour two, and the first of a third colour ends the counting.
    const uint32_t one = At(0, 0);
    uint32_t two = 0;
    bool twoSeen = false;
    int countOne = 0, countTwo = 0;
    bool more = false;
    for (int i = 0; i < width * height && !more; ++i) {
      const uint32_t p = At(i % width, i / width);
      if (p == one) {
        ++countOne;
      } else if (!twoSeen) {
        two = p;
        twoSeen = true;
        ++countTwo;
      } else if (p == two) {
        ++countTwo;
      } else {
        more = true;
      }
    }
    const uint32_t background = !twoSeen || countOne > countTwo ? one : two;
    const uint32_t foreground = background == one ? two : one;

    const size_t start = out.size();
    out.push_back(0);
    if (lastBackground.Differs(background)) {
      out[start] |= 2;
      PutPixel(out, background, b);
      lastBackground.Set(background);
    }
    if (!twoSeen) return;
    out[start] |= 8;
    if (more) {
      out[start] |= 16;
      lastForeground.valid = false;
    } else if (lastForeground.Differs(foreground)) {
      out[start] |= 4;
      PutPixel(out, foreground, b);
      lastForeground.Set(foreground);
    }
    if (Subrects(out, background, more)) return;

    out.resize(start);
    out.push_back(1);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) PutPixel(out, At(x, y), b);
    lastBackground.valid = false;
    lastForeground.valid = false;
  }

 private:
  uint32_t At(int x, int y) const { return PixelAt(frame, left + x, top + y); }

  bool RowIs(int y, int x, int w, uint32_t c) const {
    for (int i = x; i < x + w; ++i)
      if (At(i, y) != c) return false;
    return true;
  }

  // Appends the count and the subrectangles; false when the count reaches
  // its limit, with whatever was appended left for the caller to drop.
  bool Subrects(std::vector<uint8_t>& out, uint32_t background, bool coloured) const {
    std::array<std::array<bool, kTile>, kTile> marked{};
    const size_t countAt = out.size();
    out.push_back(0);
    int count = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint32_t c = At(x, y);
        if (c == background || marked[y][x]) continue;
        int w = 1;
        while (x + w < width && At(x + w, y) == c) ++w;
        int h = 1;
        while (y + h < height && RowIs(y + h, x, w, c)) ++h;
        if (++count == (coloured ? 128 : 255)) return false;
        if (coloured) PutPixel(out, c, frame.BytesPerPixel());
        out.push_back(static_cast<uint8_t>(x << 4 | y));
        out.push_back(static_cast<uint8_t>((w - 1) << 4 | (h - 1)));
        for (int r = y; r < y + h; ++r)
          for (int i = x; i < x + w; ++i) marked[r][i] = true;
      }
    }
    out[countAt] = static_cast<uint8_t>(count);
    return true;
  }

  const Frame& frame;
  int left, top, width, height;
};

std::vector<uint8_t> ReferenceHextile(const Frame& frame) {
  std::vector<uint8_t> out;
  Remembered lastBackground, lastForeground;
  for (int y = 0; y < frame.Height(); y += kTile)
    for (int x = 0; x < frame.Width(); x += kTile) ReferenceTile(frame, x, y).Encode(out, lastBackground, lastForeground);
  return out;
}

// Random frames, painted region by region from one palette per frame.
class FramePainter {
 public:
  explicit FramePainter(uint32_t seed) : random(seed) {}

  Frame Next() {
    const int b = std::array{1, 2, 4}[Below(3)];
    Frame frame(Side(), Side(), b);
    palette.resize(1 + Below(5));
    for (uint32_t& c : palette) c = static_cast<uint32_t>(random());
    for (int y = 0; y < frame.Height(); y += kTile)
      for (int x = 0; x < frame.Width(); x += kTile) PaintTile(frame, x, y);
    // A few shapes across tile edges, so that tiles differ from the grid.
    for (int i = Below(4); i > 0; --i) PaintRectangle(frame);
    return frame;
  }

 private:
  int Below(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }
  uint32_t Colour() { return palette[static_cast<size_t>(Below(static_cast<int>(palette.size())))]; }

  // Mostly small frames with edge tiles of every width, some exact tilings.
  int Side() {
    switch (Below(4)) {
      case 0: return kTile * (1 + Below(4));
      case 1: return 1 + Below(kTile);
      default: return 1 + Below(72);
    }
  }

  void PaintTile(Frame& f, int x0, int y0) {
    const int w = std::min(kTile, f.Width() - x0), h = std::min(kTile, f.Height() - y0);
    const uint32_t ground = Colour();
    auto each = [&](auto paint) {
      for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) f.Set(x, y, paint(x, y));
    };
    switch (Below(7)) {
      case 0:  // one colour
        each([&](int, int) { return ground; });
        break;
      case 1: {  // a few stray pixels on the ground
        each([&](int, int) { return ground; });
        for (int i = Below(6); i > 0; --i) f.Set(x0 + Below(w), y0 + Below(h), Colour());
        break;
      }
      case 2: {  // pixels drawn from the palette with a chosen density, near
                 // the subrectangle limits for some densities
        const int percent = Below(101);
        each([&](int, int) { return Below(100) < percent ? Colour() : ground; });
        break;
      }
      case 3:  // noise
        each([&](int, int) { return static_cast<uint32_t>(random()); });
        break;
      case 4: {  // runs: horizontal or vertical strokes, as glyphs and lines have
        each([&](int, int) { return ground; });
        for (int i = Below(12); i > 0; --i) {
          const bool across = Below(2) == 0;
          const int len = 1 + Below(kTile);
          const int x = x0 + Below(w), y = y0 + Below(h);
          const uint32_t c = Colour();
          for (int k = 0; k < len; ++k) {
            const int px = across ? x + k : x, py = across ? y : y + k;
            if (px < x0 + w && py < y0 + h) f.Set(px, py, c);
          }
        }
        break;
      }
      case 5: {  // a checkerboard of ground and palette colours
        const uint32_t other = Colour();
        each([&](int x, int y) { return (x + y) % 2 ? other : ground; });
        break;
      }
      default: {  // bands of colour, whole rows or whole columns
        const bool rows = Below(2) == 0;
        std::array<uint32_t, kTile> bands{};
        for (uint32_t& c : bands) c = Below(3) ? ground : Colour();
        each([&](int x, int y) { return bands[static_cast<size_t>(rows ? y - y0 : x - x0)]; });
        break;
      }
    }
  }

  void PaintRectangle(Frame& f) {
    const int x0 = Below(f.Width()), y0 = Below(f.Height());
    const int x1 = std::min(f.Width(), x0 + 1 + Below(40)), y1 = std::min(f.Height(), y0 + 1 + Below(40));
    const uint32_t c = Colour();
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) f.Set(x, y, c);
  }

  std::mt19937 random;
  std::vector<uint32_t> palette;
};

std::string Describe(const Frame& frame, int index) {
  return "frame " + std::to_string(index) + ": " + std::to_string(frame.Width()) + "x" +
         std::to_string(frame.Height()) + " B" + std::to_string(frame.BytesPerPixel());
}

TEST(HextileReference, EncoderMatchesTheReferenceOnRandomFrames) {
  FramePainter painter(20240611);
  for (int i = 0; i < 3000; ++i) {
    const Frame frame = painter.Next();
    const std::vector<uint8_t> expected = ReferenceHextile(frame);
    const std::vector<uint8_t> actual = test::EncodeHextile(frame);
    if (actual == expected) continue;
    const auto [e, a] = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    FAIL() << Describe(frame, i) << ": first difference at byte " << (e - expected.begin()) << " of "
           << expected.size() << " (encoder wrote " << actual.size() << ")";
  }
}

// One-colour rows are ruled out several at a time, and the row that differs
// is then found again row by row: one stray pixel in every place of every
// tile shape, for every pixel size, on each side of those groups.
TEST(HextileReference, OneStrayPixelAnywhereInEveryTileShape) {
  for (const int b : {1, 2, 4}) {
    for (int h = 1; h <= kTile; ++h) {
      for (int w = 1; w <= kTile; ++w) {
        for (int at = 0; at < w * h; ++at) {
          Frame frame(w, h, b, 0x5A5A5A5A);
          frame.Set(at % w, at / w, 0x0F0F0F0F);
          ASSERT_EQ(test::EncodeHextile(frame), ReferenceHextile(frame))
              << w << "x" << h << " B" << b << ", stray pixel at " << at % w << "," << at / w;
        }
      }
    }
  }
}

// Tiles as busy as noise up to a point and calm after it: the first `busy`
// pixels in scan order all differ, so each starts a subrectangle of its own,
// and every later one repeats its upper or its left-hand neighbour (or, mixed,
// the upper in even columns and the left in odd ones), so it starts none.
// Around 128 such pixels a tile crosses the give-up, in every column
// (neighbours on both sides of every vector lane) and in the rows where the
// search may decide early; some calm tiles begin so soon that the early look
// gives them back to the search.
TEST(HextileReference, BusyTilesAroundTheGiveUp) {
  enum class Repeat { kAbove, kLeft, kMixed };
  for (const int b : {1, 2, 4}) {
    for (const Repeat repeat : {Repeat::kAbove, Repeat::kLeft, Repeat::kMixed}) {
      for (int busy = 3; busy <= 200; busy += busy < 100 ? 16 : 1) {
        Frame frame(16, 16, b);
        // Every pixel its own value (pixel 1 becomes the background), then
        // the calm ones copy their neighbour, which may be a copy itself.
        for (int at = 0; at < 256; ++at) frame.Set(at % 16, at / 16, 0x01010101u * static_cast<uint32_t>(at));
        for (int at = busy; at < 256; ++at) {
          const int x = at % 16;
          const bool fromAbove = repeat == Repeat::kAbove || (repeat == Repeat::kMixed && x % 2 == 0);
          const int from = fromAbove ? at - 16 : at - 1;
          if (from >= 0 && (fromAbove || x > 0)) {
            std::copy_n(frame.Bytes().begin() + from * b, b, frame.Bytes().begin() + at * b);
          }
        }
        ASSERT_EQ(test::EncodeHextile(frame), ReferenceHextile(frame))
            << "B" << b << ", repeats " << static_cast<int>(repeat) << ", " << busy << " busy pixels";
      }
    }
  }
}

// The reference itself, against wire bytes worked out by hand: a mistake in
// it would let the comparison above pass a wrong encoder.
TEST(HextileReference, ReferenceGivesTheWorkedBytes) {
  Frame frame(16, 16, 2, 0x1234);
  frame.Set(1, 0, 0xABCD);
  frame.Set(2, 0, 0x5A0F);
  const test::Wire expected = test::Wire(2)
                                  .U8(2 | 8 | 16)
                                  .Pixel(0xABCD)
                                  .U8(4)
                                  .Pixel(0x1234)
                                  .Rect(0, 0, 1, 16)
                                  .Pixel(0x5A0F)
                                  .Rect(2, 0, 1, 1)
                                  .Pixel(0x1234)
                                  .Rect(3, 0, 13, 16)
                                  .Pixel(0x1234)
                                  .Rect(1, 1, 15, 15);
  EXPECT_EQ(ReferenceHextile(frame), expected.Bytes());

  Frame corner(16, 16, 1, 0x12);
  corner.Set(15, 15, 0x0F);
  EXPECT_EQ(ReferenceHextile(corner), test::Wire(1).U8(2 | 4 | 8).Pixel(0x12).Pixel(0x0F).U8(1).U8(0xFF).U8(0x00).Bytes());
}

}  // namespace
}  // namespace quillora
