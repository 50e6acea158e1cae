// Hextile output decoded by a decoder of its own gives back the frame, for
// random and drawn frames, sizes that are and are not multiples of 16, and
// every pixel size; the output never exceeds HextileBufferSize.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "HextileFixtures.h"
#include "update/Encoders.h"

namespace quillora {
namespace {

using test::Frame;

// A Hextile decoder after RFC 6143, strict where the stream relies on memory:
// a background or foreground must have been sent before a tile leans on it, a
// raw tile forgets both, and a tile with coloured subrectangles forgets the
// foreground. Returns nothing for a stream that is short, too long, or places
// a subrectangle outside its tile.
class Decoder {
 public:
  Decoder(std::span<const uint8_t> stream, int frameWidth, int frameHeight, int pixelBytes)
      : data(stream), width(frameWidth), height(frameHeight), bytesPerPixel(static_cast<size_t>(pixelBytes)) {}

  std::optional<std::vector<uint8_t>> Run() {
    frame.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * bytesPerPixel, 0);
    for (int ty = 0; ty < height; ty += 16) {
      for (int tx = 0; tx < width; tx += 16) {
        if (!Tile(tx, ty, std::min(16, width - tx), std::min(16, height - ty))) return std::nullopt;
      }
    }
    if (pos != data.size()) return std::nullopt;
    return frame;
  }

 private:
  using Pixel = std::array<uint8_t, 4>;

  bool Tile(int x0, int y0, int w, int h) {
    uint8_t sub = 0;
    if (!Byte(sub)) return false;
    if (sub & 1) {  // raw
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          Pixel p;
          if (!Read(p)) return false;
          Put(x0 + x, y0 + y, p);
        }
      }
      background.reset();
      foreground.reset();
      return true;
    }
    if (sub & 2) {
      Pixel p;
      if (!Read(p)) return false;
      background = p;
    }
    if (!background) return false;
    Fill(x0, y0, w, h, *background);
    if (sub & 4) {
      Pixel p;
      if (!Read(p)) return false;
      foreground = p;
    }
    if (!(sub & 8)) return true;
    uint8_t count = 0;
    if (!Byte(count)) return false;
    const bool coloured = sub & 16;
    if (coloured) foreground.reset();
    for (int i = 0; i < count; ++i) {
      Pixel colour{};
      if (coloured) {
        if (!Read(colour)) return false;
      } else {
        if (!foreground) return false;
        colour = *foreground;
      }
      uint8_t xy = 0, wh = 0;
      if (!Byte(xy) || !Byte(wh)) return false;
      const int sx = xy >> 4, sy = xy & 15, sw = (wh >> 4) + 1, sh = (wh & 15) + 1;
      if (sx + sw > w || sy + sh > h) return false;
      Fill(x0 + sx, y0 + sy, sw, sh, colour);
    }
    return true;
  }

  bool Byte(uint8_t& b) {
    if (pos >= data.size()) return false;
    b = data[pos++];
    return true;
  }
  bool Read(Pixel& p) {
    if (data.size() - pos < bytesPerPixel) return false;
    p = {};
    std::memcpy(p.data(), &data[pos], bytesPerPixel);
    pos += bytesPerPixel;
    return true;
  }
  void Put(int x, int y, const Pixel& p) {
    std::memcpy(&frame[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * bytesPerPixel],
                p.data(), bytesPerPixel);
  }
  void Fill(int x0, int y0, int w, int h, const Pixel& p) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) Put(x, y, p);
  }

  std::span<const uint8_t> data;
  int width, height;
  size_t bytesPerPixel;
  size_t pos = 0;
  std::optional<Pixel> background, foreground;
  std::vector<uint8_t> frame;
};

using Painter = void (*)(Frame&, std::mt19937&);

uint32_t AnyColour(std::mt19937& random) { return static_cast<uint32_t>(random()); }

const std::vector<std::pair<std::string, Painter>>& Painters() {
  static const std::vector<std::pair<std::string, Painter>> painters = {
      {"noise",
       [](Frame& f, std::mt19937& r) {
         for (auto& byte : f.Bytes()) byte = static_cast<uint8_t>(r());
       }},
      {"three colours at random",
       [](Frame& f, std::mt19937& r) {
         const std::array<uint32_t, 3> colours{AnyColour(r), AnyColour(r), AnyColour(r)};
         for (int y = 0; y < f.Height(); ++y)
           for (int x = 0; x < f.Width(); ++x) f.Set(x, y, colours[r() % 3]);
       }},
      {"two-colour checkerboard",  // the most subrectangles two colours can need
       [](Frame& f, std::mt19937& r) {
         const uint32_t a = AnyColour(r), b = AnyColour(r) ^ 1;
         for (int y = 0; y < f.Height(); ++y)
           for (int x = 0; x < f.Width(); ++x) f.Set(x, y, (x + y) % 2 ? a : b);
       }},
      {"three-colour checkerboard",
       [](Frame& f, std::mt19937& r) {
         const std::array<uint32_t, 3> colours{AnyColour(r), AnyColour(r) ^ 1, AnyColour(r) ^ 2};
         for (int y = 0; y < f.Height(); ++y)
           for (int x = 0; x < f.Width(); ++x) f.Set(x, y, (x + y) % 2 ? colours[1 + x / 2 % 2] : colours[0]);
       }},
      {"rectangles and lines",
       [](Frame& f, std::mt19937& r) {
         const std::array<uint32_t, 4> colours{AnyColour(r), AnyColour(r), AnyColour(r), AnyColour(r)};
         for (int i = 0; i < 40; ++i) {
           const int x0 = static_cast<int>(r() % static_cast<unsigned>(f.Width()));
           const int y0 = static_cast<int>(r() % static_cast<unsigned>(f.Height()));
           const bool line = i % 3 == 0;
           const int w = line && i % 2 ? 1 : 1 + static_cast<int>(r() % 40);
           const int h = line && !(i % 2) ? 1 : 1 + static_cast<int>(r() % 40);
           const uint32_t colour = colours[r() % colours.size()];
           for (int y = y0; y < std::min(f.Height(), y0 + h); ++y)
             for (int x = x0; x < std::min(f.Width(), x0 + w); ++x) f.Set(x, y, colour);
         }
       }},
  };
  return painters;
}

TEST(HextileRoundTrip, DecodesToTheInputAndStaysWithinTheBufferSize) {
  const std::array<std::pair<int, int>, 9> sizes{
      {{1, 1}, {16, 16}, {15, 17}, {17, 16}, {33, 7}, {1, 40}, {64, 48}, {100, 3}, {220, 176}}};
  std::mt19937 random(7);
  for (int bytesPerPixel : {1, 2, 4}) {
    for (const auto& [width, height] : sizes) {
      for (const auto& [name, paint] : Painters()) {
        Frame frame(width, height, bytesPerPixel, AnyColour(random));
        paint(frame, random);
        const std::string what =
            name + " " + std::to_string(width) + "x" + std::to_string(height) + " B" + std::to_string(bytesPerPixel);
        const std::vector<uint8_t> out = test::EncodeHextile(frame);
        ASSERT_FALSE(out.empty()) << what;
        EXPECT_LE(out.size(), HextileBufferSize(width, height, bytesPerPixel)) << what;
        const auto decoded = Decoder(out, width, height, bytesPerPixel).Run();
        ASSERT_TRUE(decoded.has_value()) << what << ": malformed stream";
        EXPECT_TRUE(*decoded == frame.Bytes()) << what << ": decodes to another frame";
      }
    }
  }
}

}  // namespace
}  // namespace quillora
