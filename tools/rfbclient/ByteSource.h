// Where the decoders take their bytes from: a socket in the client, a buffer
// in tests. Decoding never needs to look ahead, so exact reads are enough.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillora::rfbclient {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills all of `out`, or fails. After a failure the stream is out of step
  // and only good for closing.
  virtual bool ReadExact(std::span<uint8_t> out) = 0;
};

// Reads from memory that the caller keeps alive.
class BufferSource final : public ByteSource {
 public:
  explicit BufferSource(std::span<const uint8_t> data) : bytes(data) {}
  bool ReadExact(std::span<uint8_t> out) override;
  std::size_t Remaining() const { return bytes.size() - position; }

 private:
  std::span<const uint8_t> bytes;
  std::size_t position = 0;
};

// Passes reads through and appends every byte read to `record`, so a test
// can compare a whole message byte for byte after it has been decoded.
class RecordingSource final : public ByteSource {
 public:
  RecordingSource(ByteSource& inner, std::vector<uint8_t>& record)
      : wrapped(inner), recorded(record) {}
  bool ReadExact(std::span<uint8_t> out) override;

 private:
  ByteSource& wrapped;
  std::vector<uint8_t>& recorded;
};

}  // namespace quillora::rfbclient
