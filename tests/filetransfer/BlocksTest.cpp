// zlib blocks of downloads and packets of uploads.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <zlib.h>

#include "connection/filetransfer/Blocks.h"

namespace quillora::filetransfer {
namespace {

std::vector<uint8_t> Inflated(std::span<const uint8_t> stream, size_t capacity) {
  std::vector<uint8_t> out(capacity);
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())),
            Z_OK);
  out.resize(length);
  return out;
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(BlockCompressor, TextCompressesAsACompleteStreamAndOneByteDoesNot) {
  // A 4097-byte file: a 4096-byte block and a 1-byte block.
  std::vector<uint8_t> file(4097);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>("line of text\n"[i % 13]);
  BlockCompressor compressor;
  const std::span<const uint8_t> first(file.data(), kBlockSize);
  const auto packed = compressor.Compress(first);
  ASSERT_TRUE(packed.has_value());
  EXPECT_LT(packed->size(), kBlockSize);
  EXPECT_EQ(Inflated(*packed, kBlockSize), std::vector<uint8_t>(first.begin(), first.end()));
  EXPECT_FALSE(compressor.Compress(std::span<const uint8_t>(file.data() + kBlockSize, 1)));
  // The buffer is reused: a second block comes out as a stream of its own.
  const auto again = compressor.Compress(first);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(Inflated(*again, kBlockSize).size(), kBlockSize);
}

TEST(BlockCompressor, RandomDataStaysRaw) {
  BlockCompressor compressor;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const auto block = RandomBytes(kBlockSize, seed);
    EXPECT_FALSE(compressor.Compress(block).has_value()) << seed;
  }
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(data.size())));
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(compress(out.data(), &length, data.data(), static_cast<uLong>(data.size())), Z_OK);
  out.resize(length);
  return out;
}

TEST(PacketInflater, TakesUpTo20016BytesAndNoMore) {
  PacketInflater inflater;
  const std::vector<uint8_t> fits(kPacketCapacity, 'a');
  const auto out = inflater.Inflate(Deflated(fits));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(std::vector<uint8_t>(out->begin(), out->end()), fits);
  EXPECT_FALSE(inflater.Inflate(Deflated(std::vector<uint8_t>(kPacketCapacity + 1, 'a'))));
  const std::vector<uint8_t> damaged = {0x78, 0x9C, 0xFF, 0xFF, 0x00};
  EXPECT_FALSE(inflater.Inflate(damaged));
  EXPECT_FALSE(inflater.Inflate({}));
}

}  // namespace
}  // namespace quillora::filetransfer
