// Translation and Hextile a row of tiles at a time: the bytes of translating
// the whole frame and encoding it, for every kind of format and edge size.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "update/Encoders.h"
#include "update/TranslatePixels.h"

namespace quillora {
namespace {

struct Case {
  const char* name;
  PixelFormat format;
};

// The capture's own format (encoded straight from the frame), formats that
// translate, and both byte orders.
const Case kFormats[] = {
    {"rgb565", {16, 16, 0, 1, 31, 63, 31, 11, 5, 0}},
    {"server 555", kDefaultPixelFormat},
    {"rgb565 big-endian", {16, 16, 1, 1, 31, 63, 31, 11, 5, 0}},
    {"bgr233", {8, 8, 0, 1, 7, 7, 3, 0, 3, 6}},
    {"rgb888", {32, 24, 0, 1, 255, 255, 255, 16, 8, 0}},
    {"bgr888 big-endian", {32, 24, 1, 1, 255, 255, 255, 0, 8, 16}},
};

// Flat areas, strokes of a few colours and noisy patches, so that tiles of
// one, two and more colours and raw tiles all occur and colours carry over
// from row to row of tiles.
std::vector<uint16_t> Screen(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  const uint16_t palette[] = {0x0410, 0xFFFF, 0x0000, 0xF800, 0x07E0};
  std::vector<uint16_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height),
                               palette[0]);
  auto at = [&](int x, int y) -> uint16_t& { return pixels[static_cast<size_t>(y) * width + x]; };
  for (int i = 0; i < width * height / 40; ++i) {
    const int x = static_cast<int>(random() % width), y = static_cast<int>(random() % height);
    const uint16_t c = palette[random() % 5];
    for (int k = 0; k < 6 && x + k < width; ++k) at(x + k, y) = c;
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if ((x / 16 + y / 16) % 5 == 3) at(x, y) = static_cast<uint16_t>(random());
    }
  }
  return pixels;
}

std::vector<uint8_t> WholeFrame(const std::vector<uint16_t>& screen, int width, int height,
                                const PixelFormat& f) {
  std::vector<uint8_t> translated(screen.size() * static_cast<size_t>(f.BytesPerPixel()));
  TranslatePixels(translated, screen, f);
  std::vector<uint8_t> out(HextileBufferSize(width, height, f.BytesPerPixel()));
  out.resize(HextileFor(f.BytesPerPixel())(translated.data(), width, height, out.data()));
  return out;
}

// Buffers of exactly the sizes asked for, so that the address sanitizer
// catches a read or write past either.
std::vector<uint8_t> ByRows(const std::vector<uint16_t>& screen, int width, int height,
                            const PixelFormat& f) {
  const size_t capacity = HextileBufferSize(width, height, f.BytesPerPixel());
  const size_t scratchBytes = HextileScratchSize(width, f);
  auto out = std::make_unique<uint8_t[]>(capacity);
  auto scratch = std::make_unique<uint8_t[]>(scratchBytes);
  const size_t size =
      TranslateAndEncodeHextile(screen, width, height, f, {scratch.get(), scratchBytes}, out.get());
  if (size > capacity) return {};
  return {out.get(), out.get() + size};
}

TEST(TranslateAndEncodeHextile, GivesTheBytesOfTheWholeFrameEncoders) {
  const int sizes[][2] = {{1, 1},  {16, 16},  {15, 17},  {17, 33},
                          {3, 50}, {240, 40}, {33, 100}, {64, 8}};
  uint32_t seed = 1;
  for (const Case& c : kFormats) {
    for (const auto& size : sizes) {
      const int w = size[0], h = size[1];
      const std::vector<uint16_t> screen = Screen(w, h, seed++);
      const std::vector<uint8_t> expected = WholeFrame(screen, w, h, c.format);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(ByRows(screen, w, h, c.format), expected) << c.name << ", " << w << "x" << h;
    }
  }
}

TEST(TranslateAndEncodeHextile, WritesNothingForShortInputOrUnservablePixels) {
  const int w = 20, h = 20;
  const std::vector<uint16_t> screen = Screen(w, h, 7);
  std::vector<uint8_t> out(HextileBufferSize(w, h, 4));
  const PixelFormat rgb888 = kFormats[4].format;
  std::vector<uint8_t> scratch(HextileScratchSize(w, rgb888));
  const std::span<const uint16_t> shortFrame(screen.data(), screen.size() - 1);
  EXPECT_EQ(TranslateAndEncodeHextile(shortFrame, w, h, rgb888, scratch, out.data()), 0u);
  EXPECT_EQ(TranslateAndEncodeHextile(screen, w, h, rgb888,
                                      std::span(scratch).first(scratch.size() - 1), out.data()),
            0u);
  PixelFormat twentyFour = rgb888;
  twentyFour.bitsPerPixel = 24;
  EXPECT_EQ(TranslateAndEncodeHextile(screen, w, h, twentyFour, scratch, out.data()), 0u);
  EXPECT_EQ(HextileScratchSize(w, twentyFour), 0u);
}

}  // namespace
}  // namespace quillora
