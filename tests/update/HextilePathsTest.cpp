// The two ways Hextile takes for a format that is not the capture's own, side
// by side: analysed on the captured pixels with only the written colours
// translated, and translated first. Over the benchmark's desktop scene, noise
// and random frames (colours a bit apart, which a format that drops bits
// merges), in formats of every kind, the bytes are the same; formats that
// merge colours take the translated way. The one-pixel translation under it
// gives the bytes of TranslatePixels for every captured value.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "update/Encoders.h"
#include "update/TranslatePixels.h"

namespace quillora {
namespace {

struct Format {
  const char* name;
  PixelFormat format;
  bool keepsColoursApart;
};

const Format kFormats[] = {
    {"rgb565", {16, 16, 0, 1, 31, 63, 31, 11, 5, 0}, true},
    {"rgb565 big-endian", {16, 16, 1, 1, 31, 63, 31, 11, 5, 0}, true},
    {"bgr565", {16, 16, 0, 1, 31, 63, 31, 0, 5, 11}, true},
    {"rgb888", {32, 24, 0, 1, 255, 255, 255, 16, 8, 0}, true},
    {"bgr888 big-endian", {32, 24, 1, 1, 255, 255, 255, 0, 8, 16}, true},
    {"rgb101010", {32, 30, 0, 1, 1023, 1023, 1023, 20, 10, 0}, true},
    {"rgb666 big-endian", {32, 18, 1, 1, 63, 63, 63, 12, 6, 0}, true},
    {"server 555", kDefaultPixelFormat, false},
    {"rgb444", {16, 12, 0, 1, 15, 15, 15, 8, 4, 0}, false},
    {"rgb444 in 32 bits", {32, 12, 0, 1, 15, 15, 15, 8, 4, 0}, false},
    {"red and green on one field", {32, 24, 0, 1, 255, 255, 255, 8, 8, 0}, false},
    {"bgr233", {8, 8, 0, 1, 7, 7, 3, 0, 3, 6}, false},
};

struct Picture {
  std::string name;
  int width, height;
  std::vector<uint16_t> pixels;
};

// Strokes from a palette of a base colour and its neighbours one unit apart
// in each channel, on a flat ground, with noisy patches: tiles of one, two
// and more colours and raw ones, colours carried from tile to tile, and
// colours a lossy format merges.
Picture NearColours(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  const auto base = static_cast<uint16_t>(random());
  const uint16_t palette[] = {base, static_cast<uint16_t>(base ^ 0x0020), static_cast<uint16_t>(base ^ 0x0001),
                              static_cast<uint16_t>(base ^ 0x0800), static_cast<uint16_t>(base ^ 0x0821)};
  std::vector<uint16_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), palette[0]);
  auto at = [&](int x, int y) -> uint16_t& { return pixels[static_cast<size_t>(y) * width + x]; };
  for (int i = 0; i < width * height / 30; ++i) {
    const int x = static_cast<int>(random() % width), y = static_cast<int>(random() % height);
    const int length = static_cast<int>(random() % 8) + 1;
    const uint16_t c = palette[random() % 5];
    const bool down = random() % 2 == 0;
    for (int k = 0; k < length; ++k) {
      if (down && y + k < height) at(x, y + k) = c;
      if (!down && x + k < width) at(x + k, y) = c;
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if ((x / 16 * 3 + y / 16) % 7 == 5) at(x, y) = static_cast<uint16_t>(random());
    }
  }
  return {"near colours " + std::to_string(width) + "x" + std::to_string(height), width, height, std::move(pixels)};
}

std::vector<Picture> Pictures() {
  std::vector<Picture> pictures;
  auto scene = [&](bench::Scene s, int w, int h) {
    pictures.push_back({std::string(bench::SceneName(s)) + " " + std::to_string(w) + "x" + std::to_string(h), w, h,
                        bench::MakeFrame(s, w, h)});
  };
  scene(bench::Scene::kDesktop, 240, 320);
  scene(bench::Scene::kDesktop, 97, 61);
  scene(bench::Scene::kNoise, 40, 23);
  scene(bench::Scene::kSolid, 17, 17);
  const int sizes[][2] = {{1, 1}, {16, 16}, {15, 17}, {17, 33}, {3, 50}, {64, 48}, {33, 100}};
  uint32_t seed = 11;
  for (const auto& size : sizes) pictures.push_back(NearColours(size[0], size[1], seed++));
  return pictures;
}

// Buffers of exactly the sizes asked for, so that the address sanitizer
// catches a read or write past either.
std::vector<uint8_t> Encode(const Picture& p, const PixelFormat& f, HextilePath path) {
  const size_t capacity = HextileBufferSize(p.width, p.height, f.BytesPerPixel());
  const size_t scratchBytes = HextileScratchSize(p.width, f);
  auto out = std::make_unique<uint8_t[]>(capacity);
  auto scratch = std::make_unique<uint8_t[]>(scratchBytes);
  const size_t size = TranslateAndEncodeHextile(p.pixels, p.width, p.height, f, {scratch.get(), scratchBytes},
                                                out.get(), path);
  if (size == 0 || size > capacity) return {};
  return {out.get(), out.get() + size};
}

TEST(HextilePaths, GiveTheSameBytesInEveryFormat) {
  const std::vector<Picture> pictures = Pictures();
  for (const Format& c : kFormats) {
    for (const Picture& p : pictures) {
      const std::vector<uint8_t> translatedFirst = Encode(p, c.format, HextilePath::kTranslatedFirst);
      ASSERT_FALSE(translatedFirst.empty()) << c.name << ", " << p.name;
      EXPECT_EQ(Encode(p, c.format, HextilePath::kChosen), translatedFirst) << c.name << ", " << p.name;
    }
  }
}

TEST(HextilePaths, OnlyFormatsThatKeepColoursApartAreAnalysedBeforeTranslation) {
  for (const Format& c : kFormats) {
    EXPECT_EQ(PixelTranslator(c.format).KeepsColoursApart(), c.keepsColoursApart) << c.name;
  }
}

TEST(PixelTranslator, TranslatesEveryValueAsTranslatePixels) {
  std::vector<uint16_t> every(1u << 16);
  for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<uint16_t>(i);
  for (const Format& c : kFormats) {
    const PixelTranslator translator(c.format);
    ASSERT_TRUE(translator.Valid()) << c.name;
    const auto b = static_cast<size_t>(c.format.BytesPerPixel());
    std::vector<uint8_t> expected(every.size() * b), run(every.size() * b);
    ASSERT_EQ(TranslatePixels(expected, every, c.format), 1) << c.name;
    translator.Run(run.data(), every.data(), every.size());
    EXPECT_EQ(run, expected) << c.name;
    size_t wrong = 0;
    for (size_t i = 0; i < every.size(); ++i) {
      const uint32_t one = translator.One(every[i]);
      for (size_t k = 0; k < b; ++k) wrong += static_cast<uint8_t>(one >> (8 * k)) != expected[i * b + k];
    }
    EXPECT_EQ(wrong, 0u) << c.name;
  }
}

}  // namespace
}  // namespace quillora
