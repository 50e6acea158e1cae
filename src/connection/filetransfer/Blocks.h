// File data as it travels: a download sends blocks of up to 4096 bytes, each
// compressed on its own as one complete zlib stream (RFC 1950) so that the
// viewer can decompress every packet by itself; an upload's compressed
// packets decompress into at most 20016 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillora::filetransfer {

inline constexpr size_t kBlockSize = 4096;
// zlib's worst case for a 4096-byte block is 0.1 % more plus 12 bytes.
inline constexpr size_t kCompressCapacity = 4113;
inline constexpr size_t kPacketCapacity = 20016;

// One buffer reused for every block of a download.
class BlockCompressor {
 public:
  BlockCompressor();
  // The block compressed at zlib's default level, or nothing when that fails
  // or does not make it smaller: the block then goes raw.
  std::optional<std::span<const uint8_t>> Compress(std::span<const uint8_t> block);

 private:
  std::vector<uint8_t> buffer;
};

// One buffer reused for every packet of an upload.
class PacketInflater {
 public:
  PacketInflater();
  // The packet decompressed, or nothing when it is no zlib stream or holds
  // more than kPacketCapacity bytes.
  std::optional<std::span<const uint8_t>> Inflate(std::span<const uint8_t> packet);

 private:
  std::vector<uint8_t> buffer;
};

}  // namespace quillora::filetransfer
