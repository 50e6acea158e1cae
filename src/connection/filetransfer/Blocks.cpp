#include "connection/filetransfer/Blocks.h"

#include <algorithm>

#include <zlib.h>

namespace quillora::filetransfer {

BlockCompressor::BlockCompressor()
    : buffer(std::max<size_t>(kCompressCapacity, compressBound(kBlockSize))) {}

std::optional<std::span<const uint8_t>> BlockCompressor::Compress(
    std::span<const uint8_t> block) {
  // The whole capacity every time: compress writes the result's length back.
  uLongf length = static_cast<uLongf>(buffer.size());
  if (compress(buffer.data(), &length, block.data(), static_cast<uLong>(block.size())) != Z_OK ||
      length >= block.size()) {
    return std::nullopt;
  }
  return std::span<const uint8_t>(buffer.data(), length);
}

PacketInflater::PacketInflater() : buffer(kPacketCapacity) {}

std::optional<std::span<const uint8_t>> PacketInflater::Inflate(std::span<const uint8_t> packet) {
  uLongf length = static_cast<uLongf>(buffer.size());
  if (uncompress(buffer.data(), &length, packet.data(), static_cast<uLong>(packet.size())) !=
      Z_OK) {
    return std::nullopt;
  }
  return std::span<const uint8_t>(buffer.data(), length);
}

}  // namespace quillora::filetransfer
