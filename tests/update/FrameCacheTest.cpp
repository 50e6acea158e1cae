// The pass-wide cache of encoded updates: what it shares, what it encodes
// anew, and which buffers it reuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "NumberingEncoder.h"
#include "update/Encoders.h"
#include "update/FrameCache.h"
#include "update/TranslatePixels.h"

namespace quillora {
namespace {

constexpr int kW = 37, kH = 21;  // edge tiles in both directions

const PixelFormat kBgr233{8, 8, 0, 1, 7, 7, 3, 0, 3, 6};
const PixelFormat kRgb565{16, 16, 0, 1, 31, 63, 31, 11, 5, 0};
const PixelFormat kRgb888{32, 24, 0, 1, 255, 255, 255, 16, 8, 0};

std::vector<uint16_t> Screen(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint16_t> pixels(kW * kH, 0x1234);
  // Some structure for Hextile, some noise for its raw tiles.
  for (int i = 0; i < kW * kH; i += 7) pixels[static_cast<size_t>(i)] = static_cast<uint16_t>(random());
  return pixels;
}

// What the sender produced for one viewer before frames were shared.
std::vector<uint8_t> Reference(const std::vector<uint16_t>& screen, const PixelFormat& format,
                               uint8_t encoding, uint8_t* announced) {
  std::vector<uint8_t> translated(screen.size() * static_cast<size_t>(format.BytesPerPixel()));
  TranslatePixels(translated, screen, format);
  if (encoding != kEncodingHextile) {
    *announced = kEncodingRaw;
    return translated;
  }
  *announced = kEncodingHextile;
  std::vector<uint8_t> out(HextileBufferSize(kW, kH, format.BytesPerPixel()));
  out.resize(HextileFor(format.BytesPerPixel())(translated.data(), kW, kH, out.data()));
  return out;
}

std::vector<uint8_t> Copy(const EncodedUpdate& update) {
  return {update.Bytes().begin(), update.Bytes().end()};
}

TEST(FrameCache, EncodesAsEachViewerWouldHaveAlone) {
  const auto screen = Screen(1);
  FrameCache cache;
  for (const PixelFormat& format : {kBgr233, kRgb565, kRgb888}) {
    for (const uint8_t encoding : {0, 5, 7}) {
      cache.BeginPass();
      const auto update = cache.Encode(screen, kW, kH, format, encoding);
      ASSERT_TRUE(update);
      uint8_t announced = 0xFF;
      EXPECT_EQ(Copy(*update), Reference(screen, format, encoding, &announced))
          << int(format.bitsPerPixel) << " bpp, encoding " << int(encoding);
      EXPECT_EQ(update->AnnouncedEncoding(), announced);
      EXPECT_EQ(update->Width(), kW);
      EXPECT_EQ(update->Height(), kH);
    }
  }
}

TEST(FrameCache, ViewersWithTheSameFormatEncodingAndFrameShareOneEncode) {
  const auto screen = Screen(2);
  auto sameBytes = screen;  // another viewer's own grab of the same screen
  auto otherBytes = screen;
  otherBytes[kW * kH - 1] ^= 1;
  FrameCache cache;
  cache.BeginPass();
  const auto first = cache.Encode(screen, kW, kH, kRgb565, 5);
  EXPECT_EQ(cache.Encode(sameBytes, kW, kH, kRgb565, 5), first);
  EXPECT_EQ(cache.EncodeCount(), 1u);
  struct Case {
    const char* what;
    const std::vector<uint16_t>* frame;
    PixelFormat format;
    uint8_t encoding;
  };
  PixelFormat bigEndian = kRgb565;
  bigEndian.bigEndian = 1;
  for (const Case& c : {Case{"another frame", &otherBytes, kRgb565, 5},
                        Case{"another format", &sameBytes, bigEndian, 5},
                        Case{"another encoding", &sameBytes, kRgb565, 0}}) {
    const size_t before = cache.EncodeCount();
    EXPECT_NE(cache.Encode(*c.frame, kW, kH, c.format, c.encoding), first) << c.what;
    EXPECT_EQ(cache.EncodeCount(), before + 1) << c.what;
  }
  // A new pass compares nothing of the last: its frames may have changed since.
  cache.BeginPass();
  EXPECT_NE(cache.Encode(screen, kW, kH, kRgb565, 5), first);
}

// Parts of a frame: each rectangle encoded as a frame of its own, the later
// ones behind their headers; shared only with the same rectangles.
TEST(FrameCache, PartsOfAFrame) {
  const auto screen = Screen(5);
  const std::vector<UpdateRect> parts{{0, 0, 16, 16}, {16, 16, 21, 5}};
  FrameCache cache;
  cache.BeginPass();
  const auto update = cache.Encode(screen, kW, kH, parts, kRgb565, EncoderFor(5));
  ASSERT_TRUE(update);
  EXPECT_EQ(update->Rectangles(), 2);
  EXPECT_EQ(std::tuple(update->X(), update->Y(), update->Width(), update->Height()),
            std::tuple(0, 0, 16, 16));
  std::vector<uint8_t> expected;
  for (size_t i = 0; i < parts.size(); ++i) {
    const UpdateRect& r = parts[i];
    if (i > 0) {
      expected.insert(expected.end(), {0, uint8_t(r.x), 0, uint8_t(r.y), 0, uint8_t(r.width), 0,
                                       uint8_t(r.height), 0, 0, 0, 5});
    }
    std::vector<uint16_t> part;
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) part.push_back(screen[static_cast<size_t>(y * kW + x)]);
    }
    FrameCache own;
    own.BeginPass();
    const auto alone = own.Encode(part, r.width, r.height, kRgb565, 5);
    ASSERT_TRUE(alone);
    expected.insert(expected.end(), alone->Bytes().begin(), alone->Bytes().end());
  }
  EXPECT_EQ(Copy(*update), expected);
  auto sameBytes = screen;
  EXPECT_EQ(cache.Encode(sameBytes, kW, kH, parts, kRgb565, EncoderFor(5)), update);
  const std::vector<UpdateRect> others{{0, 0, 16, 16}};
  EXPECT_NE(cache.Encode(sameBytes, kW, kH, others, kRgb565, EncoderFor(5)), update);
  // One rectangle of the whole frame is the whole frame, shared with it.
  const std::vector<UpdateRect> whole{{0, 0, kW, kH}};
  EXPECT_EQ(cache.Encode(screen, kW, kH, whole, kRgb565, EncoderFor(5)),
            cache.Encode(screen, kW, kH, kRgb565, 5));
  // A part outside the frame is refused, not read past its end.
  const std::vector<UpdateRect> outside{{32, 16, 16, 16}};
  EXPECT_EQ(cache.Encode(screen, kW, kH, outside, kRgb565, EncoderFor(5)), nullptr);
}

TEST(FrameCache, NeverSharesTheOutputOfAnEncoderThatKeepsState) {
  test::NumberingEncoder numbering;
  EncoderRegistry registry = StandardEncoders();
  registry.Register(test::NumberingEncoder::kEncoding, numbering);
  ConnectionEncoder first(registry), second(registry);
  const auto screen = Screen(4);
  auto sameBytes = screen;
  FrameCache cache;
  for (int pass = 1; pass <= 2; ++pass) {
    cache.BeginPass();
    const size_t before = cache.EncodeCount();
    const auto mine = cache.Encode(screen, kW, kH, kRgb565, *first.For(test::NumberingEncoder::kEncoding));
    const auto theirs = cache.Encode(sameBytes, kW, kH, kRgb565, *second.For(test::NumberingEncoder::kEncoding));
    ASSERT_TRUE(mine && theirs);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(cache.EncodeCount(), before + 2);
    EXPECT_EQ(mine->Bytes().front(), pass);
    EXPECT_EQ(theirs->Bytes().front(), pass);
    EXPECT_EQ(mine->AnnouncedEncoding(), test::NumberingEncoder::kEncoding);
    // Raw and Hextile through the same connections are shared as before.
    for (const uint8_t shared : {0, 5}) {
      EXPECT_EQ(cache.Encode(screen, kW, kH, kRgb565, *first.For(shared)),
                cache.Encode(sameBytes, kW, kH, kRgb565, *second.For(shared)))
          << int(shared);
    }
    EXPECT_EQ(cache.EncodeCount(), before + 4);
  }
}

TEST(FrameCache, BuffersAreReusedOnceReleasedAndNeverWhileHeld) {
  FrameCache cache;
  for (uint32_t pass = 0; pass < 20; ++pass) {
    cache.BeginPass();
    const auto screen = Screen(pass);
    ASSERT_TRUE(cache.Encode(screen, kW, kH, kRgb888, 0));
  }
  EXPECT_EQ(cache.AllocationCount(), 1u);

  // A slow viewer still writing an update keeps its bytes as they were.
  cache.BeginPass();
  const auto held = cache.Encode(Screen(100), kW, kH, kRgb888, 0);
  const auto heldBytes = Copy(*held);
  for (uint32_t pass = 0; pass < 5; ++pass) {
    cache.BeginPass();
    const auto screen = Screen(200 + pass);
    ASSERT_TRUE(cache.Encode(screen, kW, kH, kRgb888, 0));
  }
  EXPECT_EQ(Copy(*held), heldBytes);
  EXPECT_EQ(cache.AllocationCount(), 2u);
}

TEST(FrameCache, NothingForUnservablePixelsOrShortFrames) {
  const auto screen = Screen(3);
  FrameCache cache;
  PixelFormat format = kRgb888;
  for (const uint8_t bitsPerPixel : {0, 1, 24, 33}) {
    format.bitsPerPixel = bitsPerPixel;
    EXPECT_FALSE(cache.Encode(screen, kW, kH, format, 5)) << int(bitsPerPixel);
  }
  EXPECT_FALSE(cache.Encode(std::span(screen).first(kW * kH - 1), kW, kH, kRgb565, 0));
  EXPECT_FALSE(cache.Encode(screen, -1, kH, kRgb565, 0));
}

}  // namespace
}  // namespace quillora
