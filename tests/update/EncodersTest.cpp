// The encoder behind each encoding number, what it writes, and the instance
// each connection gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "HextileFixtures.h"
#include "NumberingEncoder.h"
#include "update/Encoders.h"
#include "update/TranslatePixels.h"

namespace quillora {
namespace {

constexpr int kW = 20, kH = 18;

const PixelFormat kBgr233{8, 8, 0, 1, 7, 7, 3, 0, 3, 6};
const PixelFormat kRgb565{16, 16, 0, 1, 31, 63, 31, 11, 5, 0};
const PixelFormat kRgb888{32, 24, 0, 1, 255, 255, 255, 16, 8, 0};
// 1-, 2- and 4-byte pixels; the server's own format is encoded untranslated.
const PixelFormat kFormats[] = {kBgr233, kRgb565, kDefaultPixelFormat, kRgb888};

std::vector<uint16_t> Sample() {
  std::vector<uint16_t> screen(kW * kH, 0x1234);
  for (int i = 0; i < kH; ++i) screen[static_cast<size_t>(i * kW + i)] = static_cast<uint16_t>(0x5566 + i % 3);
  return screen;
}

std::vector<uint8_t> Translated(const std::vector<uint16_t>& screen, const PixelFormat& format) {
  std::vector<uint8_t> out(screen.size() * static_cast<size_t>(format.BytesPerPixel()));
  TranslatePixels(out, screen, format);
  return out;
}

// What `encoder` writes into a buffer of exactly `room` bytes (MaxBytes when
// not given), so that the address sanitizer catches a write past it.
std::optional<std::vector<uint8_t>> EncodeWith(Encoder& encoder, std::span<const uint16_t> screen, int width,
                                        int height, const PixelFormat& format,
                                        std::optional<size_t> room = std::nullopt) {
  const size_t capacity = room.value_or(encoder.MaxBytes(width, height, format));
  std::vector<uint8_t> out(capacity);
  EncodeScratch scratch;
  const std::optional<size_t> size = encoder.Encode(screen, width, height, format, scratch, out);
  if (!size || *size > capacity) return std::nullopt;
  out.resize(*size);
  return out;
}

TEST(RawEncoder, WritesTheTranslatedFrame) {
  const auto screen = Sample();
  RawEncoder raw;
  for (const PixelFormat& format : kFormats) {
    const auto translated = Translated(screen, format);
    EXPECT_EQ(raw.MaxBytes(kW, kH, format), translated.size());
    EXPECT_EQ(EncodeWith(raw, screen, kW, kH, format), translated) << int(format.bitsPerPixel);
  }
}

TEST(EncoderFor, RawServesNumbersWithoutAnEncoderAndAnnouncesRaw) {
  const auto screen = Sample();
  for (int encoding : {0, 1, 2, 4, 6, 7, 16, 255}) {
    Encoder& encoder = EncoderFor(static_cast<uint8_t>(encoding));
    EXPECT_EQ(&encoder, &EncoderFor(0)) << encoding;
    EXPECT_EQ(encoder.Announced(), 0) << encoding;
    EXPECT_TRUE(encoder.Shared());
    for (const PixelFormat& format : kFormats) {
      EXPECT_EQ(EncodeWith(encoder, screen, kW, kH, format), Translated(screen, format))
          << "encoding " << encoding << ", " << int(format.bitsPerPixel) << " bpp";
    }
  }
}

TEST(EncoderFor, HextileWritesTheWholeFrameEncodersBytesForEveryPixelSize) {
  const auto screen = Sample();
  Encoder& hextile = EncoderFor(kEncodingHextile);
  EXPECT_EQ(hextile.Announced(), 5);
  EXPECT_TRUE(hextile.Shared());
  for (const PixelFormat& format : kFormats) {
    test::Frame frame(kW, kH, format.BytesPerPixel());
    frame.Bytes() = Translated(screen, format);
    EXPECT_EQ(EncodeWith(hextile, screen, kW, kH, format), test::EncodeHextile(frame)) << int(format.bitsPerPixel);
  }
}

TEST(Encoders, ProduceNothingTheyCannotWrite) {
  const auto screen = Sample();
  for (int encoding : {0, 5}) {
    Encoder& encoder = EncoderFor(static_cast<uint8_t>(encoding));
    PixelFormat format = kRgb888;
    for (const uint8_t bitsPerPixel : {0, 24, 64}) {
      format.bitsPerPixel = bitsPerPixel;
      EXPECT_FALSE(EncodeWith(encoder, screen, kW, kH, format, 1 << 16)) << int(bitsPerPixel);
    }
    const std::span<const uint16_t> shortFrame = std::span(screen).first(kW * kH - 1);
    EXPECT_FALSE(EncodeWith(encoder, shortFrame, kW, kH, kRgb888)) << "frame one pixel short, encoding " << encoding;
    EXPECT_FALSE(EncodeWith(encoder, screen, -1, kH, kRgb888));
    EXPECT_FALSE(EncodeWith(encoder, screen, kW, kH, kRgb888, encoder.MaxBytes(kW, kH, kRgb888) - 1))
        << "output one byte short, encoding " << encoding;
  }
}

TEST(Encoders, EmptyFrameEncodesToNothing) {
  const std::vector<uint16_t> none;
  for (int encoding : {0, 5}) {
    const auto bytes = EncodeWith(EncoderFor(static_cast<uint8_t>(encoding)), none, 0, 320, kRgb565);
    ASSERT_TRUE(bytes) << encoding;
    EXPECT_TRUE(bytes->empty());
  }
}

TEST(ConnectionEncoder, SharesStatelessEncodersAndGivesEachConnectionItsOwnStatefulOne) {
  test::NumberingEncoder numbering;
  EncoderRegistry registry = StandardEncoders();
  registry.Register(test::NumberingEncoder::kEncoding, numbering);
  EXPECT_EQ(&EncoderFor(test::NumberingEncoder::kEncoding), &EncoderFor(0)) << "the standard encoders changed";

  ConnectionEncoder first(registry), second(registry);
  for (const uint8_t shared : {0, 5, 7}) {
    EXPECT_EQ(first.For(shared), &EncoderFor(shared)) << int(shared);
    EXPECT_EQ(second.For(shared), &EncoderFor(shared)) << int(shared);
  }
  Encoder* const mine = first.For(test::NumberingEncoder::kEncoding);
  Encoder* const theirs = second.For(test::NumberingEncoder::kEncoding);
  ASSERT_TRUE(mine && theirs);
  EXPECT_NE(mine, theirs);
  EXPECT_NE(mine, &numbering);

  // Each connection's frames count on their own, and a connection that
  // switches to Hextile and back keeps its instance.
  const auto screen = Sample();
  EXPECT_EQ(EncodeWith(*mine, screen, kW, kH, kRgb565)->front(), 1);
  EXPECT_EQ(EncodeWith(*first.For(5), screen, kW, kH, kRgb565), EncodeWith(EncoderFor(5), screen, kW, kH, kRgb565));
  EXPECT_EQ(first.For(test::NumberingEncoder::kEncoding), mine);
  EXPECT_EQ(EncodeWith(*mine, screen, kW, kH, kRgb565)->front(), 2);
  EXPECT_EQ(EncodeWith(*theirs, screen, kW, kH, kRgb565)->front(), 1);
  EXPECT_EQ(numbering.Frames(), 0) << "the registered instance encoded for a connection";

  test::NumberingEncoder unmakeable(true);
  registry.Register(test::NumberingEncoder::kEncoding, unmakeable);
  EXPECT_EQ(ConnectionEncoder(registry).For(test::NumberingEncoder::kEncoding), nullptr);
}

}  // namespace
}  // namespace quillora
