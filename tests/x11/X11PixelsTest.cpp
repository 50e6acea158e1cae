// X image pixels into the 24-bit bottom-up BGR bitmap, for every pixel form an
// X server may use, in either byte order.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "Xvfb.h"
#include "platform/display/X11Pixels.h"

namespace quillora::test {
namespace {

// One pixel layout, a 2 x 2 image in it and the colours that must come out. The pixels are
// numbers, not bytes: ImageOf puts them in the layout's byte order, so the LSB and MSB cases can
// share the same values.
struct PixelCase {
  const char* name;
  platform::XPixelLayout layout;
  std::array<uint32_t, 4> pixels;  // 2 x 2, top row first
  std::array<Rgb, 4> colours;
};

constexpr bool kLsb = false, kMsb = true;

// The last three numbers of each layout are the masks of red, green and blue. The pixel 0x123456
// differs in every byte, so swapped channels or bytes show up; the Bgr888 case holds that same
// colour as 0x563412.
const PixelCase kCases[] = {
    {"Rgb888In4Bytes", {32, kLsb, 0xFF0000, 0x00FF00, 0x0000FF},
     {0xFF0000, 0x00FF00, 0x0000FF, 0x123456},
     {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0x12, 0x34, 0x56}}}},
    {"Rgb888In4BytesMsbFirst", {32, kMsb, 0xFF0000, 0x00FF00, 0x0000FF},
     {0xFF0000, 0x00FF00, 0x0000FF, 0x123456},
     {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0x12, 0x34, 0x56}}}},
    {"Bgr888In4Bytes", {32, kLsb, 0x0000FF, 0x00FF00, 0xFF0000},
     {0x0000FF, 0x00FF00, 0xFF0000, 0x563412},
     {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0x12, 0x34, 0x56}}}},
    {"Rgb888In3Bytes", {24, kLsb, 0xFF0000, 0x00FF00, 0x0000FF},
     {0xFF0000, 0x00FF00, 0x0000FF, 0x123456},
     {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0x12, 0x34, 0x56}}}},
    {"Rgb888In3BytesMsbFirst", {24, kMsb, 0xFF0000, 0x00FF00, 0x0000FF},
     {0xFF0000, 0x00FF00, 0x0000FF, 0x123456},
     {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0x12, 0x34, 0x56}}}},
    // 5 and 6 bits widen by repeating their top bits: 10000 gives 10000100.
    {"Rgb565", {16, kLsb, 0xF800, 0x07E0, 0x001F}, {0xFFFF, 0x8410, 0x0000, 0x07E0},
     {{{255, 255, 255}, {0x84, 0x82, 0x84}, {0, 0, 0}, {0, 255, 0}}}},
    {"Rgb565MsbFirst", {16, kMsb, 0xF800, 0x07E0, 0x001F}, {0xF800, 0x8410, 0x001F, 0x07E0},
     {{{255, 0, 0}, {0x84, 0x82, 0x84}, {0, 0, 255}, {0, 255, 0}}}},
    {"Rgb555", {16, kLsb, 0x7C00, 0x03E0, 0x001F}, {0x7C00, 0x03E0, 0x001F, 0x4210},
     {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0x84, 0x84, 0x84}}}},
    // 10 bits a channel: the top 8 are kept.
    {"Rgb101010", {32, kLsb, 0x3FF00000, 0x000FFC00, 0x000003FF},
     {0x3FF00000, 0x000FFC00, 0x000003FF, 0x12345678},
     {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0x48, 0x45, 0x9E}}}},
};

// The image as a server writes it: rows padded to 4 bytes and then 8 more.
std::vector<uint8_t> ImageOf(const PixelCase& c, int& bytesPerLine) {
  const int bytes = c.layout.bitsPerPixel / 8;
  // Two 3-byte pixels take 6 bytes, padded to 8, and 8 more give 16; two 2-byte pixels give 4 + 8
  // = 12. With the extra 8, a converter that worked out the row length from the width would read
  // the second row from the wrong place.
  bytesPerLine = (2 * bytes + 3) / 4 * 4 + 8;
  std::vector<uint8_t> image(static_cast<size_t>(bytesPerLine) * 2, 0xEE);
  for (int i = 0; i < 4; ++i) {
    uint8_t* p = image.data() + (i / 2) * bytesPerLine + (i % 2) * bytes;
    for (int b = 0; b < bytes; ++b) {
      // In three bytes 0x123456 is written 12 34 56 when the most significant byte comes first
      // (shifts 16, 8, 0), and 56 34 12 otherwise.
      const int shift = 8 * (c.layout.msbFirst ? bytes - 1 - b : b);
      p[b] = static_cast<uint8_t>(c.pixels[i] >> shift);
    }
  }
  return image;
}

// GoogleTest finds this through the argument's namespace and prints the name instead of a dump of
// the struct's bytes.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class X11PixelsTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(X11PixelsTest, ImageBecomesBottomUpBgr) {
  const PixelCase& c = GetParam();
  int bytesPerLine = 0;
  const std::vector<uint8_t> image = ImageOf(c, bytesPerLine);
  constexpr int kRowLength = 8;  // 6 bytes of pixels, 2 of padding
  std::vector<uint8_t> bitmap(2 * kRowLength, 0xA5);
  platform::ImageToBgr(image.data(), bytesPerLine, c.layout, 2, 2, bitmap.data(), kRowLength);
  for (int i = 0; i < 4; ++i) {
    const int x = i % 2, y = i / 2;
    // Pixel 1,0 of the top row is expected at byte 8 + 3 = 11, stored as blue, green, red.
    const uint8_t* p = bitmap.data() + (1 - y) * kRowLength + 3 * x;  // bottom row first
    EXPECT_EQ((Rgb{p[2], p[1], p[0]}), c.colours[i]) << "pixel " << x << "," << y;
  }
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(bitmap[row * kRowLength + 6], 0xA5) << "padding of row " << row;
    EXPECT_EQ(bitmap[row * kRowLength + 7], 0xA5) << "padding of row " << row;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, X11PixelsTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(X11PixelsSwapTest, MsbFirstPixelsBecomeLittleEndianAndPaddingStays) {
  for (const int bits : {16, 32}) {
    PixelCase c{"", {bits, kMsb, 0, 0, 0}, {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00}, {}};
    if (bits == 16) c.pixels = {0x1122, 0x3344, 0x5566, 0x7788};
    int bytesPerLine = 0;
    std::vector<uint8_t> image = ImageOf(c, bytesPerLine);
    platform::SwapPixelBytes(image.data(), bytesPerLine, bits, 2, 2);
    c.layout.msbFirst = kLsb;
    int sameLine = 0;
    // In 16 bits 0x1122 goes from 11 22 to 22 11, in 32 bits 0x11223344 becomes 44 33 22 11. Whole
    // rows are compared, so the 0xEE padding must come through unchanged too.
    EXPECT_EQ(image, ImageOf(c, sameLine)) << bits << " bits";
  }
}

}  // namespace
}  // namespace quillora::test
