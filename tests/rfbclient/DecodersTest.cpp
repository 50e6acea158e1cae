#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Decoders.h"
#include "Formats.h"
#include "StreamBuilder.h"

namespace quillora::rfbclient::test {
namespace {

constexpr uint32_t kUntouched = 0xEE;

struct ByteOrderCase {
  const char* name;
  PixelFormat format;
  std::vector<uint8_t> bytes;
  uint32_t value;
};

class PixelByteOrder : public ::testing::TestWithParam<ByteOrderCase> {};

// One Raw pixel decoded into the framebuffer, and the value written back.
TEST_P(PixelByteOrder, FollowsTheBigEndianFlag) {
  const ByteOrderCase& c = GetParam();
  BufferSource in(c.bytes);
  ClientFramebuffer fb(1, 1, kUntouched);
  std::string error;
  ASSERT_TRUE(DecodeRaw(in, c.format, Rect{0, 0, 1, 1, kEncodingRawNumber}, fb, error)) << error;
  EXPECT_EQ(fb.At(0, 0), c.value);

  std::vector<uint8_t> written(c.bytes.size());
  WritePixelValue(c.value, c.format, written);
  EXPECT_EQ(written, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PixelByteOrder,
    ::testing::Values(ByteOrderCase{"Rgb565Little", kRgb565Le, {0x12, 0x34}, 0x3412},
                      ByteOrderCase{"Rgb565Big", kRgb565Be, {0x12, 0x34}, 0x1234},
                      ByteOrderCase{
                          "True32Little", kTrue32Le, {0x11, 0x22, 0x33, 0x44}, 0x44332211},
                      ByteOrderCase{"True32Big", kTrue32Be, {0x11, 0x22, 0x33, 0x44}, 0x11223344},
                      ByteOrderCase{"OneByteIgnoresFlag", kBgr233BigEndianFlag, {0xAB}, 0xAB}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DecodeRaw, WritesExactlyItsRectangle) {
  StreamBuilder s;
  for (uint32_t v = 1; v <= 6; ++v) {
    s.Pixel(v, kRgb565Le);
  }
  BufferSource in(s.bytes);
  ClientFramebuffer fb(5, 4, kUntouched);
  std::string error;
  ASSERT_TRUE(DecodeRaw(in, kRgb565Le, Rect{1, 2, 3, 2, 0}, fb, error)) << error;
  EXPECT_EQ(in.Remaining(), 0u);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      const bool inside = x >= 1 && x < 4 && y >= 2;
      const uint32_t want = inside ? static_cast<uint32_t>((y - 2) * 3 + (x - 1) + 1) : kUntouched;
      EXPECT_EQ(fb.At(x, y), want) << x << "," << y;
    }
  }
}

// A 20 x 18 rectangle at (2, 1): four tiles, three of them edge tiles, using
// every subencoding bit but Raw and relying on colours carried over.
constexpr uint32_t kA = 0x11, kB = 0x22, kC = 0x33, kD = 0x44, kE = 0x55;
constexpr Rect kRichRect{2, 1, 20, 18, kEncodingHextileNumber};

std::vector<uint8_t> RichHextile(const PixelFormat& f) {
  StreamBuilder s;
  // Tile (0,0) 16x16: background A, foreground B, two subrectangles, one of
  // them the single bottom-right pixel (bytes 0xFF 0x00).
  s.U8(kHextileBackgroundSpecified | kHextileForegroundSpecified | kHextileAnySubrects);
  s.Pixel(kA, f).Pixel(kB, f).U8(2).Subrect(0, 0, 3, 2).Subrect(15, 15, 1, 1);
  // Tile (16,0) 4x16: nothing specified, so all the carried background.
  s.U8(0);
  // Tile (0,16) 16x2: one subrectangle in the carried foreground.
  s.U8(kHextileAnySubrects).U8(1).Subrect(5, 1, 4, 1);
  // Tile (16,16) 4x2: new background, coloured subrectangles.
  s.U8(kHextileBackgroundSpecified | kHextileAnySubrects | kHextileSubrectsColoured);
  s.Pixel(kC, f).U8(2).Pixel(kD, f).Subrect(0, 0, 1, 1).Pixel(kE, f).Subrect(3, 1, 1, 1);
  return s.bytes;
}

uint32_t RichExpected(int fx, int fy) {
  const int x = fx - kRichRect.x;
  const int y = fy - kRichRect.y;
  if (x < 0 || y < 0 || x >= kRichRect.width || y >= kRichRect.height) {
    return kUntouched;
  }
  if (y < 16) {
    const bool sub = (x < 3 && y < 2) || (x == 15 && y == 15);
    return sub ? kB : kA;
  }
  if (x < 16) {
    return (y == 17 && x >= 5 && x < 9) ? kB : kA;
  }
  if (x == 16 && y == 16) {
    return kD;
  }
  return (x == 19 && y == 17) ? kE : kC;
}

class HextileRich : public ::testing::TestWithParam<PixelFormat> {};

TEST_P(HextileRich, EdgeTilesAndCarriedColours) {
  const PixelFormat f = GetParam();
  const std::vector<uint8_t> bytes = RichHextile(f);
  BufferSource in(bytes);
  ClientFramebuffer fb(24, 20, kUntouched);
  std::string error;
  ASSERT_TRUE(DecodeHextile(in, f, kRichRect, fb, error)) << error;
  EXPECT_EQ(in.Remaining(), 0u) << "the decoder must consume the rectangle exactly";
  for (int y = 0; y < fb.Height(); ++y) {
    for (int x = 0; x < fb.Width(); ++x) {
      ASSERT_EQ(fb.At(x, y), RichExpected(x, y)) << "pixel " << x << "," << y;
    }
  }
}

// Every cut of the stream must fail cleanly, never read past or hang.
TEST_P(HextileRich, EveryTruncationFails) {
  const PixelFormat f = GetParam();
  const std::vector<uint8_t> bytes = RichHextile(f);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    BufferSource in{std::span(bytes).first(n)};
    ClientFramebuffer fb(24, 20, kUntouched);
    std::string error;
    EXPECT_FALSE(DecodeHextile(in, f, kRichRect, fb, error)) << "prefix of " << n << " bytes";
    EXPECT_FALSE(error.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(PixelSizes, HextileRich,
                         ::testing::Values(kBgr233, kRgb565Le, kRgb565Be, kTrue32Be));

// A raw tile reads no colour even with other bits set, and leaves the
// background of the earlier tile in force.
TEST(DecodeHextile, RawTileKeepsCarriedBackground) {
  const PixelFormat f = kRgb565Le;
  StreamBuilder s;
  s.U8(kHextileBackgroundSpecified).Pixel(kA, f);
  s.U8(kHextileRaw | kHextileBackgroundSpecified);
  for (uint32_t i = 0; i < 16 * 16; ++i) {
    s.Pixel(0x1000 + i, f);
  }
  s.U8(0);
  BufferSource in(s.bytes);
  ClientFramebuffer fb(48, 16, kUntouched);
  std::string error;
  ASSERT_TRUE(DecodeHextile(in, f, Rect{0, 0, 48, 16, kEncodingHextileNumber}, fb, error)) << error;
  EXPECT_EQ(in.Remaining(), 0u);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(fb.At(x, y), kA);
      ASSERT_EQ(fb.At(16 + x, y), 0x1000u + static_cast<uint32_t>(y * 16 + x));
      ASSERT_EQ(fb.At(32 + x, y), kA);
    }
  }
}

struct BadCase {
  const char* name;
  std::function<void(StreamBuilder&)> build;
  PixelFormat format;
  Rect rect;
  const char* errorPart;
};

std::vector<BadCase> BadCases() {
  const PixelFormat f = kRgb565Le;
  constexpr int32_t hex = kEncodingHextileNumber;
  return {
      {"SubrectLeavesEdgeTile",
       [f](StreamBuilder& s) {
         s.U8(kHextileBackgroundSpecified | kHextileForegroundSpecified | kHextileAnySubrects);
         s.Pixel(kA, f).Pixel(kB, f).U8(1).Subrect(3, 0, 2, 1);
       },
       f, Rect{0, 0, 4, 4, hex}, "leaves"},
      {"BackgroundNeverSpecified", [](StreamBuilder& s) { s.U8(0); }, f, Rect{0, 0, 4, 4, hex},
       "background never specified"},
      {"ForegroundNeverSpecified",
       [f](StreamBuilder& s) {
         s.U8(kHextileBackgroundSpecified | kHextileAnySubrects)
             .Pixel(kA, f)
             .U8(1)
             .Subrect(0, 0, 1, 1);
       },
       f, Rect{0, 0, 4, 4, hex}, "foreground that was never specified"},
      {"ForegroundWithColouredSubrects",
       [f](StreamBuilder& s) {
         s.U8(kHextileBackgroundSpecified | kHextileForegroundSpecified | kHextileAnySubrects |
              kHextileSubrectsColoured);
         s.Pixel(kA, f).Pixel(kB, f).U8(0);
       },
       f, Rect{0, 0, 4, 4, hex}, "ForegroundSpecified together with SubrectsColoured"},
      {"UnknownSubencodingBit", [](StreamBuilder& s) { s.U8(32); }, f, Rect{0, 0, 4, 4, hex},
       "unknown subencoding bits"},
      {"RectOutsideFramebuffer", [f](StreamBuilder& s) { s.Pixel(kA, f).Pixel(kA, f); }, f,
       Rect{3, 0, 2, 1, kEncodingRawNumber}, "outside"},
      {"UnsupportedEncoding", [](StreamBuilder&) {}, f, Rect{0, 0, 1, 1, 16},
       "unsupported encoding 16"},
      {"UnsupportedPixelSize", [](StreamBuilder& s) { s.U8(1).U8(2).U8(3); }, kTrue24,
       Rect{0, 0, 1, 1, kEncodingRawNumber}, "24 bits per pixel"},
      {"RawDataShort", [f](StreamBuilder& s) { s.Pixel(kA, f); }, f,
       Rect{0, 0, 2, 1, kEncodingRawNumber}, "raw pixel data missing"},
  };
}

class DecodeRectBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(DecodeRectBad, FailsAndSaysWhy) {
  const BadCase& c = GetParam();
  StreamBuilder s;
  c.build(s);
  BufferSource in(s.bytes);
  ClientFramebuffer fb(4, 4, kUntouched);
  std::string error;
  EXPECT_FALSE(DecodeRect(in, c.format, c.rect, fb, error));
  EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeRectBad, ::testing::ValuesIn(BadCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DecodeFramebufferUpdate, ReadsEveryRectangleInTurn) {
  const PixelFormat f = kRgb565Le;
  StreamBuilder s;
  s.U8(kServerMsgFramebufferUpdate).U8(0).U16(2);
  s.RectHeader(0, 0, 2, 1, kEncodingRawNumber).Pixel(kA, f).Pixel(kB, f);
  s.RectHeader(0, 1, 16, 1, kEncodingHextileNumber).U8(kHextileBackgroundSpecified).Pixel(kC, f);
  BufferSource in(s.bytes);
  ClientFramebuffer fb(16, 2, kUntouched);
  UpdateInfo info;
  std::string error;
  ASSERT_TRUE(DecodeFramebufferUpdate(in, f, fb, info, error)) << error;
  EXPECT_EQ(in.Remaining(), 0u);
  const std::vector<Rect> want = {Rect{0, 0, 2, 1, 0}, Rect{0, 1, 16, 1, 5}};
  EXPECT_EQ(info.rects, want);
  EXPECT_EQ(fb.At(0, 0), kA);
  EXPECT_EQ(fb.At(1, 0), kB);
  EXPECT_EQ(fb.At(2, 0), kUntouched);
  EXPECT_EQ(fb.At(15, 1), kC);
}

// Colours carried between tiles start afresh with each rectangle.
TEST(DecodeFramebufferUpdate, HextileColoursDoNotCrossRectangles) {
  const PixelFormat f = kRgb565Le;
  StreamBuilder s;
  s.U8(kServerMsgFramebufferUpdate).U8(0).U16(2);
  s.RectHeader(0, 0, 4, 1, kEncodingHextileNumber).U8(kHextileBackgroundSpecified).Pixel(kA, f);
  s.RectHeader(0, 1, 4, 1, kEncodingHextileNumber).U8(0);
  BufferSource in(s.bytes);
  ClientFramebuffer fb(4, 2);
  UpdateInfo info;
  std::string error;
  EXPECT_FALSE(DecodeFramebufferUpdate(in, f, fb, info, error));
  EXPECT_NE(error.find("background never specified"), std::string::npos) << error;
}

TEST(DecodeFramebufferUpdate, RejectsOtherMessageTypes) {
  const std::vector<uint8_t> bell = {2};
  BufferSource in(bell);
  ClientFramebuffer fb(1, 1);
  UpdateInfo info;
  std::string error;
  EXPECT_FALSE(DecodeFramebufferUpdate(in, kRgb565Le, fb, info, error));
  EXPECT_NE(error.find("type 2"), std::string::npos) << error;
}

struct RgbCase {
  const char* name;
  PixelFormat format;
  uint32_t pixel;
  Rgb8 rgb;
};

class ToRgb8 : public ::testing::TestWithParam<RgbCase> {};

TEST_P(ToRgb8, ScalesEachChannelToFullRange) {
  const RgbCase& c = GetParam();
  EXPECT_EQ(PixelToRgb8(c.pixel, c.format), c.rgb);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToRgb8,
    ::testing::Values(
        RgbCase{"DefaultRedFull", kServerDefault, 0xF800, {255, 0, 0}},
        // Bit 5 lies below green's five bits in the server's own format.
        RgbCase{"DefaultIgnoresBit5", kServerDefault, 0x0020, {0, 0, 0}},
        RgbCase{"DefaultGreenHalf", kServerDefault, 0x0400, {0, 132, 0}},
        RgbCase{"Rgb565White", kRgb565Le, 0xFFFF, {255, 255, 255}},
        RgbCase{"Bgr233BlueOnly", kBgr233, 0xC0, {0, 0, 255}},
        RgbCase{"Bgr233RedLevel3", kBgr233, 0x03, {109, 0, 0}},
        RgbCase{"True32", kTrue32Le, 0xFF123456, {0x12, 0x34, 0x56}},
        RgbCase{"ZeroMaxChannel", MakeFormat(8, 8, 0, 0, 7, 3, 0, 3, 6), 0xFF, {0, 255, 255}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PixelFormatWire, RoundTripsWithMaximaBigEndian) {
  const auto wire = PixelFormatToWire(kTrue32Be);
  const std::array<uint8_t, 16> want = {32, 24, 1, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
  EXPECT_EQ(wire, want);
  EXPECT_EQ(PixelFormatFromWire(wire), kTrue32Be);
}

}  // namespace
}  // namespace quillora::rfbclient::test
