// The choice of encoder for a connection's encoding byte, and what the result
// owns.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "HextileFixtures.h"
#include "update/Encoders.h"

namespace quillora {
namespace {

using test::Frame;

Frame Sample(int bytesPerPixel) {
  Frame frame(20, 18, bytesPerPixel, 0x11223344);
  for (int i = 0; i < 18; ++i) frame.Set(i, i, 0x55667788u + static_cast<uint32_t>(i % 3));
  return frame;
}

TEST(EncodeRaw, IsTheTranslatedFrameItself) {
  const Frame frame = Sample(2);
  const uint8_t* result = nullptr;
  EXPECT_EQ(EncodeRaw(frame.Bytes().data(), 20, 18, 2, &result), 20u * 18u * 2u);
  EXPECT_EQ(result, frame.Bytes().data());
}

TEST(EncodeFrame, RawAndNumbersWithoutAnEncoderViewTheFrameAndAnnounceRaw) {
  for (int bytesPerPixel : {1, 2, 4}) {
    const Frame frame = Sample(bytesPerPixel);
    for (int encoding : {0, 1, 2, 4, 6, 7, 16, 255}) {
      const EncodedFrame encoded =
          EncodeFrame(static_cast<uint8_t>(encoding), frame.Bytes(), bytesPerPixel, 20, 18);
      ASSERT_TRUE(encoded.Valid()) << encoding;
      EXPECT_EQ(encoded.AnnouncedEncoding(), 0) << encoding;
      EXPECT_EQ(encoded.Bytes().data(), frame.Bytes().data()) << "copied for encoding " << encoding;
      EXPECT_EQ(encoded.Bytes().size(), frame.Bytes().size()) << encoding;
    }
  }
}

TEST(EncodeFrame, HextileOwnsItsOutputForEveryPixelSize) {
  for (int bytesPerPixel : {1, 2, 4}) {
    const Frame frame = Sample(bytesPerPixel);
    const EncodedFrame encoded = EncodeFrame(5, frame.Bytes(), bytesPerPixel, 20, 18);
    ASSERT_TRUE(encoded.Valid()) << bytesPerPixel;
    EXPECT_EQ(encoded.AnnouncedEncoding(), 5);
    const std::vector<uint8_t> bytes(encoded.Bytes().begin(), encoded.Bytes().end());
    EXPECT_EQ(bytes, test::EncodeHextile(frame)) << bytesPerPixel;
    EXPECT_NE(encoded.Bytes().data(), frame.Bytes().data());
  }
}

TEST(EncodeFrame, ProducesNothingItCannotWrite) {
  const Frame frame = Sample(4);
  for (int encoding : {0, 5}) {
    const auto e = static_cast<uint8_t>(encoding);
    for (int bytesPerPixel : {0, 3, 8}) {
      EXPECT_FALSE(EncodeFrame(e, frame.Bytes(), bytesPerPixel, 20, 18).Valid()) << bytesPerPixel;
    }
    const std::span<const uint8_t> shortFrame = std::span(frame.Bytes()).first(20 * 18 * 4 - 1);
    EXPECT_FALSE(EncodeFrame(e, shortFrame, 4, 20, 18).Valid()) << "frame one byte short, encoding " << encoding;
    EXPECT_FALSE(EncodeFrame(e, frame.Bytes(), 4, -1, 18).Valid());
    EXPECT_FALSE(EncodedFrame().Valid());
  }
}

TEST(EncodeFrame, EmptyFrameEncodesToNothing) {
  const std::vector<uint8_t> none;
  for (int encoding : {0, 5}) {
    const EncodedFrame encoded = EncodeFrame(static_cast<uint8_t>(encoding), none, 2, 0, 320);
    EXPECT_TRUE(encoded.Valid());
    EXPECT_TRUE(encoded.Bytes().empty());
  }
}

}  // namespace
}  // namespace quillora
