// Arbitrary bytes as the compressed packets of one upload, each read by the
// same inflater in turn as the connection does (a 16-bit big-endian length
// before each packet). A packet inflates to at most the packet capacity or
// to nothing; and every block a download compresses inflates back to itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "connection/filetransfer/Blocks.h"

namespace ft = quillora::filetransfer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ft::PacketInflater inflater;
  static ft::BlockCompressor compressor;
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t length = std::min<size_t>((size_t{data[at]} << 8) | data[at + 1], size - at - 2);
    const std::span<const uint8_t> packet(data + at + 2, length);
    at += 2 + length;
    const auto inflated = inflater.Inflate(packet);
    if (inflated && inflated->size() > ft::kPacketCapacity) std::abort();

    const std::span<const uint8_t> block = packet.first(std::min(packet.size(), ft::kBlockSize));
    const auto compressed = compressor.Compress(block);
    if (!compressed) continue;
    if (compressed->size() >= block.size() || compressed->size() > ft::kCompressCapacity) {
      std::abort();
    }
    const auto back = inflater.Inflate(*compressed);
    if (!back || back->size() != block.size() ||
        !std::equal(back->begin(), back->end(), block.begin())) {
      std::abort();
    }
  }
  return 0;
}
