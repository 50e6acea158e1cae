#include "update/TranslatePixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace quillora {
namespace {

struct Format {
  int bytesPerPixel;
  uint16_t redMax, greenMax, blueMax;
  uint8_t redShift, greenShift, blueShift;
  bool bigEndian;
};

constexpr Format kServerDefault{2, 31, 31, 31, 11, 6, 0, false};
constexpr Format kRgb565{2, 31, 63, 31, 11, 5, 0, false};
constexpr Format kBgr233{1, 7, 7, 3, 0, 3, 6, false};
constexpr Format kDepth24{4, 255, 255, 255, 16, 8, 0, false};

std::vector<uint8_t> Translate(const Format& f, std::span<const uint16_t> in) {
  std::vector<uint8_t> out(in.size() * static_cast<size_t>(f.bytesPerPixel));
  EXPECT_EQ(TranslatePixels(out.data(), in.data(), f.bytesPerPixel, static_cast<int>(in.size()), f.redShift,
                            f.greenShift, f.blueShift, f.redMax, f.greenMax, f.blueMax, f.bigEndian),
            1);
  return out;
}

TEST(ChannelBits, IsFloorOfLog2OfMaxPlusOneCappedAtEight) {
  const std::array<std::pair<uint16_t, int>, 12> cases{{{0, 0},
                                                        {1, 1},
                                                        {3, 2},
                                                        {5, 2},
                                                        {7, 3},
                                                        {31, 5},
                                                        {63, 6},
                                                        {127, 7},
                                                        {254, 7},
                                                        {255, 8},
                                                        {1023, 8},
                                                        {65535, 8}}};
  for (const auto& [max, bits] : cases) EXPECT_EQ(ChannelBits(max), bits) << "max " << max;
}

TEST(CanTranslate, ServesEightSixteenAndThirtyTwoBits) {
  for (int bpp : {8, 16, 32}) EXPECT_TRUE(CanTranslate(bpp)) << bpp;
  for (int bpp : {0, 1, 4, 15, 24, 31, 64, 255}) EXPECT_FALSE(CanTranslate(bpp)) << bpp;
}

struct Case {
  const char* what;
  Format format;
  uint16_t captured;
  std::vector<uint8_t> wire;  // the bytes the viewer receives
};

TEST(TranslatePixels, WorkedFormatsAndEdgeCases) {
  const std::vector<Case> cases = {
      // The server's own format clears bit 5, the lowest green bit.
      {"default white", kServerDefault, 0xFFFF, {0xDF, 0xFF}},
      {"default red", kServerDefault, 0xF800, {0x00, 0xF8}},
      {"default green", kServerDefault, 0x07E0, {0xC0, 0x07}},
      {"default blue", kServerDefault, 0x001F, {0x1F, 0x00}},
      {"default lowest green bit", kServerDefault, 0x0020, {0x00, 0x00}},
      {"default mixed", kServerDefault, 0x1234, {0x14, 0x12}},
      {"default big-endian", {2, 31, 31, 31, 11, 6, 0, true}, 0x1234, {0x12, 0x14}},
      // RGB565 gets the captured values back.
      {"565 white", kRgb565, 0xFFFF, {0xFF, 0xFF}},
      {"565 red", kRgb565, 0xF800, {0x00, 0xF8}},
      {"565 green", kRgb565, 0x07E0, {0xE0, 0x07}},
      {"565 blue", kRgb565, 0x001F, {0x1F, 0x00}},
      {"565 mixed", kRgb565, 0x1234, {0x34, 0x12}},
      {"565 big-endian", {2, 31, 63, 31, 11, 5, 0, true}, 0x1234, {0x12, 0x34}},
      {"565 big-endian red", {2, 31, 63, 31, 11, 5, 0, true}, 0xF800, {0xF8, 0x00}},
      {"555 shifts 10/5/0 big-endian", {2, 31, 31, 31, 10, 5, 0, true}, 0xFFFF, {0x7F, 0xFF}},
      // One byte has no order to follow.
      {"332 big-endian", {1, 7, 7, 3, 0, 3, 6, true}, 0x1234, {0x90}},
      // 3-3-2 keeps the top 3, 3 and 2 bits.
      {"332 white", kBgr233, 0xFFFF, {0xFF}},
      {"332 red", kBgr233, 0xF800, {0x07}},
      {"332 green", kBgr233, 0x07E0, {0x38}},
      {"332 blue", kBgr233, 0x001F, {0xC0}},
      {"332 mixed", kBgr233, 0x1234, {0x90}},
      // Maximum 0 drops the channel; 5 is served as 2 bits (0 to 3).
      {"red max 0", {2, 0, 63, 31, 11, 5, 0, false}, 0xFFFF, {0xFF, 0x07}},
      {"blue max 5", {2, 31, 63, 5, 11, 5, 0, false}, 0xFFFF, {0xE3, 0xFF}},
      {"blue max 5 alone", {2, 31, 63, 5, 11, 5, 0, false}, 0x001F, {0x03, 0x00}},
      // Six bits of red: the captured five and a zero below them.
      {"red six bits", {2, 63, 0, 0, 0, 0, 0, false}, 0xF800, {0x3E, 0x00}},
      // Shifts of 32 or more drop the channel; bits moved past the pixel fall out.
      {"red shift 32", {2, 31, 63, 31, 32, 5, 0, false}, 0xFFFF, {0xFF, 0x07}},
      {"blue shift 40", {2, 31, 63, 31, 11, 5, 40, false}, 0xFFFF, {0xE0, 0xFF}},
      {"green shift 255", {4, 255, 255, 255, 16, 255, 0, false}, 0x07E0, {0x00, 0xFF, 0x00, 0xFF}},
      {"red above bit 15", {2, 31, 63, 31, 14, 5, 0, false}, 0xF800, {0x00, 0xC0}},
      {"red above bit 7", {1, 7, 7, 3, 6, 3, 0, false}, 0xF800, {0xC0}},
      // 32 bits: byte order as asked, and the unused byte all ones.
      {"24 white", kDepth24, 0xFFFF, {0xF8, 0xFC, 0xF8, 0xFF}},
      {"24 red", kDepth24, 0xF800, {0x00, 0x00, 0xF8, 0xFF}},
      {"24 green", kDepth24, 0x07E0, {0x00, 0xFC, 0x00, 0xFF}},
      {"24 blue", kDepth24, 0x001F, {0xF8, 0x00, 0x00, 0xFF}},
      {"24 black", kDepth24, 0x0000, {0x00, 0x00, 0x00, 0xFF}},
      {"24 big-endian white", {4, 255, 255, 255, 16, 8, 0, true}, 0xFFFF, {0xFF, 0xF8, 0xFC, 0xF8}},
      {"24 big-endian blue", {4, 255, 255, 255, 16, 8, 0, true}, 0x001F, {0xFF, 0x00, 0x00, 0xF8}},
      {"24 swapped shifts red", {4, 255, 255, 255, 0, 8, 16, false}, 0xF800, {0xF8, 0x00, 0x00, 0xFF}},
      {"24 swapped shifts blue", {4, 255, 255, 255, 0, 8, 16, false}, 0x001F, {0x00, 0x00, 0xF8, 0xFF}},
      // Ones go only outside the fields the maxima declare: a 3-bit field
      // served with 2 bits keeps its top bit 0, and a 10-bit field served
      // with 8 bits keeps its top two bits 0.
      {"32 max 5", {4, 5, 5, 5, 0, 8, 16, false}, 0xFFFF, {0xFB, 0xFB, 0xFB, 0xFF}},
      {"32 ten-bit fields", {4, 1023, 1023, 1023, 20, 10, 0, false}, 0xF800, {0x00, 0x00, 0x80, 0xCF}},
  };
  for (const Case& c : cases) {
    const std::array<uint16_t, 1> in{c.captured};
    EXPECT_EQ(Translate(c.format, in), c.wire) << c.what;
  }
}

// The rule followed step by step, pixel by pixel, to hold the folded masks
// and shifts of the real translation against.
uint32_t ReferenceBits(uint16_t max) {
  uint32_t values = uint32_t{max} + 1;
  uint32_t bits = 0;
  while (values > 1) {
    values /= 2;
    ++bits;
  }
  return bits > 8 ? 8 : bits;
}

// B bytes of one translated pixel; the rest of the array stays 0.
std::array<uint8_t, 4> ReferenceTranslate(const Format& f, uint16_t p) {
  const uint32_t r8 = (p >> 8) & 0xF8u, g8 = (p >> 3) & 0xFCu, b8 = (uint32_t{p} << 3) & 0xF8u;
  auto place = [](uint32_t channel8, uint16_t max, uint8_t shift) -> uint64_t {
    const uint64_t cut = channel8 >> (8 - ReferenceBits(max));
    return shift >= 32 ? 0 : cut << shift;
  };
  uint64_t value = place(r8, f.redMax, f.redShift) | place(g8, f.greenMax, f.greenShift) |
                   place(b8, f.blueMax, f.blueShift);
  if (f.bytesPerPixel == 4) {
    const std::array<std::pair<uint16_t, uint8_t>, 3> fields{
        {{f.redMax, f.redShift}, {f.greenMax, f.greenShift}, {f.blueMax, f.blueShift}}};
    for (int bit = 0; bit < 32; ++bit) {
      bool inField = false;
      for (const auto& [max, shift] : fields) {
        if (bit >= shift && bit - shift < 16 && (max >> (bit - shift)) != 0) inField = true;
      }
      if (!inField) value |= uint64_t{1} << bit;
    }
  }
  std::array<uint8_t, 4> out{};
  for (int i = 0; i < f.bytesPerPixel; ++i) {
    const int byte = f.bigEndian ? f.bytesPerPixel - 1 - i : i;
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * byte));
  }
  return out;
}

TEST(TranslatePixels, MatchesTheRuleForRandomFormatsOnEveryCapturedValue) {
  std::vector<uint16_t> everyValue(65536);
  for (size_t i = 0; i < everyValue.size(); ++i) everyValue[i] = static_cast<uint16_t>(i);
  std::mt19937 random(20240611);
  const std::array<uint16_t, 10> maxima{0, 1, 3, 5, 7, 31, 63, 200, 255, 65535};
  const std::array<int, 3> sizes{1, 2, 4};
  for (int trial = 0; trial < 60; ++trial) {
    auto max = [&] { return maxima[random() % maxima.size()]; };
    auto shift = [&] { return static_cast<uint8_t>(random() % 40); };
    const Format f{sizes[random() % sizes.size()], max(), max(), max(), shift(), shift(), shift(),
                   random() % 2 == 1};
    const auto b = static_cast<size_t>(f.bytesPerPixel);
    const std::vector<uint8_t> out = Translate(f, everyValue);
    for (size_t i = 0; i < everyValue.size(); ++i) {
      std::array<uint8_t, 4> got{};
      std::copy_n(out.begin() + static_cast<ptrdiff_t>(i * b), b, got.begin());
      ASSERT_EQ(got, ReferenceTranslate(f, everyValue[i]))
          << "trial " << trial << " value " << i << " B " << b << " maxima " << f.redMax << "/" << f.greenMax
          << "/" << f.blueMax << " shifts " << int{f.redShift} << "/" << int{f.greenShift} << "/"
          << int{f.blueShift} << " bigEndian " << f.bigEndian;
    }
  }
}

// Formats of three 8-bit channels each in a byte of its own have kernels of
// their own: every placement of the channels on bytes, both byte orders,
// every captured value, and a run whose length and start leave vector tails.
TEST(TranslatePixels, ByteAlignedFormatsMatchTheRule) {
  std::vector<uint16_t> everyValue(65536);
  for (size_t i = 0; i < everyValue.size(); ++i) everyValue[i] = static_cast<uint16_t>(i * 40503u);
  const std::span<const uint16_t> odd = std::span<const uint16_t>(everyValue).subspan(3, 61);
  for (uint8_t red : {0, 8, 16, 24}) {
    for (uint8_t green : {0, 8, 16, 24}) {
      for (uint8_t blue : {0, 8, 16, 24}) {
        if (red == green || green == blue || red == blue) continue;
        for (bool bigEndian : {false, true}) {
          const Format f{4, 255, 255, 255, red, green, blue, bigEndian};
          for (std::span<const uint16_t> in : {std::span<const uint16_t>(everyValue), odd}) {
            const std::vector<uint8_t> out = Translate(f, in);
            for (size_t i = 0; i < in.size(); ++i) {
              std::array<uint8_t, 4> got{};
              std::copy_n(out.begin() + static_cast<ptrdiff_t>(i * 4), 4, got.begin());
              ASSERT_EQ(got, ReferenceTranslate(f, in[i]))
                  << "value " << in[i] << " shifts " << int{red} << "/" << int{green} << "/"
                  << int{blue} << " bigEndian " << bigEndian;
            }
          }
        }
      }
    }
  }
}

TEST(TranslatePixels, WritesNothingForPixelSizesItCannotServe) {
  const std::array<uint16_t, 4> in{0xFFFF, 0x1234, 0, 0xF800};
  for (int bytesPerPixel : {0, 3, 5, 8}) {
    std::array<uint8_t, 64> out;
    out.fill(0xAA);
    EXPECT_EQ(TranslatePixels(out.data(), in.data(), bytesPerPixel, 4, 11, 5, 0, 31, 63, 31), 0) << bytesPerPixel;
    for (uint8_t b : out) ASSERT_EQ(b, 0xAA) << bytesPerPixel;
  }
}

TEST(TranslatePixels, FormatOverloadChecksTheOutputAndThePixelSize) {
  const std::array<uint16_t, 3> in{0xFFFF, 0x0020, 0x1234};
  std::array<uint8_t, 12> out{};
  PixelFormat format;  // the server's own
  EXPECT_EQ(TranslatePixels(out, in, format), 1);
  EXPECT_EQ((std::array<uint8_t, 6>{out[0], out[1], out[2], out[3], out[4], out[5]}),
            (std::array<uint8_t, 6>{0xDF, 0xFF, 0x00, 0x00, 0x14, 0x12}));

  format.bitsPerPixel = 32;
  EXPECT_EQ(TranslatePixels(std::span(out).first(11), in, format), 0) << "one byte short";
  format.bitsPerPixel = 24;
  EXPECT_EQ(TranslatePixels(out, in, format), 0) << "no rule for 3-byte pixels";
}

}  // namespace
}  // namespace quillora
