// PixelFormat as a value: its 16 wire bytes, what it can be served in, and the
// text of its "#6" record.
#include <gtest/gtest.h>

#include <vector>

#include "update/PixelFormat.h"
#include "wire/Wire.h"

namespace quillora {
namespace {

using Bytes = std::vector<uint8_t>;

// A table of formats drives the first test, which takes each row both ways: its wire bytes through
// a WireReader into a PixelFormat, and its format back into bytes and into text. The other tests
// stand outside the table and cover what its rows don't vary: padding that isn't zero, and pixel
// sizes that can't be served.
struct FormatCase {
  const char* name;
  Bytes wire;
  PixelFormat format;
  const wchar_t* text;
};

// Maxima are two bytes, high byte first: in the last row 01 00 must read as 256 and 00 FF as 255,
// so swapped bytes would show up as 1 and 65280.
const FormatCase kFormats[] = {
    {"server default",
     {16, 15, 0, 1, 0, 31, 0, 31, 0, 31, 11, 6, 0, 0, 0, 0},
     kDefaultPixelFormat,
     L"bE=0 bPP16 d15 rM31 gM31 bM31 rS11 gS6 bS0"},
    {"rgb565",
     {16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0},
     {16, 16, 0, 1, 31, 63, 31, 11, 5, 0, {}},
     L"bE=0 bPP16 d16 rM31 gM63 bM31 rS11 gS5 bS0"},
    {"bgr233",
     {8, 8, 0, 1, 0, 7, 0, 7, 0, 3, 0, 3, 6, 0, 0, 0},
     {8, 8, 0, 1, 7, 7, 3, 0, 3, 6, {}},
     L"bE=0 bPP8 d8 rM7 gM7 bM3 rS0 gS3 bS6"},
    {"32 bpp big-endian, widest maxima",
     {32, 24, 1, 0, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0xFF, 16, 8, 0, 0, 0, 0},
     {32, 24, 1, 0, 65535, 256, 255, 16, 8, 0, {}},
     L"bE=1 bPP32 d24 rM65535 gM256 bM255 rS16 gS8 bS0"},
};

TEST(PixelFormat, ReadsWritesAndShowsItsFields) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    WireReader in(c.wire);
    EXPECT_EQ(PixelFormat::Read(in), c.format);
    EXPECT_TRUE(in.Ok());
    EXPECT_EQ(in.Remaining(), 0u);
    const auto wire = c.format.ToWire();
    EXPECT_EQ(Bytes(wire.begin(), wire.end()), c.wire);
    EXPECT_EQ(c.format.ToString(), c.text);
  }
}

// The three padding bytes are 13 to 15, right behind the shifts. Comparing equal to the default
// shows that they don't count in a format's value.
TEST(PixelFormat, PaddingIsIgnoredOnReadingAndZeroOnWriting) {
  const Bytes wire{16, 15, 0, 1, 0, 31, 0, 31, 0, 31, 11, 6, 0, 0xAA, 0xBB, 0xCC};
  WireReader in(wire);
  const PixelFormat format = PixelFormat::Read(in);
  EXPECT_EQ(format, kDefaultPixelFormat);
  const auto back = format.ToWire();
  EXPECT_EQ(back[13], 0);
  EXPECT_EQ(back[15], 0);
}

TEST(PixelFormat, ServesEightSixteenAndThirtyTwoBits) {
  PixelFormat format;
  for (int bpp : {8, 16, 32}) {
    format.bitsPerPixel = static_cast<uint8_t>(bpp);
    EXPECT_TRUE(format.IsServed()) << bpp;
  }
  // 24 is refused although it is a whole number of bytes.
  for (int bpp : {0, 1, 4, 15, 24, 31, 64, 255}) {
    format.bitsPerPixel = static_cast<uint8_t>(bpp);
    EXPECT_FALSE(format.IsServed()) << bpp;
  }
}

}  // namespace
}  // namespace quillora
