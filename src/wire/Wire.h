// Reading and writing RFB integers in a span of bytes. Every RFB integer is
// big-endian on the wire; the one exception, the file-transfer message's
// content parameter, has a reader and a writer of its own so that it is never
// taken for an ordinary field.
//
// Both classes fail softly: running past the end of the span sets a flag that
// stays set, a read then yields 0 and a write stores nothing, and no byte
// outside the span is ever touched. Callers read or write a whole message and
// look at Ok() once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillora {

class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> input) : bytes(input) {}

  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  // Low byte first: the file-transfer content parameter only.
  uint16_t U16LittleEndian();
  // Copies bytes into all of `out` (zeros after a failure).
  void Bytes(std::span<uint8_t> out);
  // Padding: the bytes are passed over, whatever they hold.
  void Skip(size_t count);

  [[nodiscard]] bool Ok() const { return !failed; }
  size_t Position() const { return position; }
  size_t Remaining() const { return bytes.size() - position; }

 private:
  // The next `count` bytes, or an empty span (and the failure flag) when
  // fewer remain.
  std::span<const uint8_t> Take(size_t count);

  std::span<const uint8_t> bytes;
  size_t position = 0;
  bool failed = false;
};

class WireWriter {
 public:
  explicit WireWriter(std::span<uint8_t> output) : bytes(output) {}

  WireWriter& U8(uint8_t value);
  WireWriter& U16(uint16_t value);
  WireWriter& U32(uint32_t value);
  // Low byte first: the file-transfer content parameter only.
  WireWriter& U16LittleEndian(uint16_t value);
  WireWriter& Bytes(std::span<const uint8_t> data);
  // Padding, sent as zeros.
  WireWriter& Zeros(size_t count);

  // True when everything asked for fitted in the span.
  [[nodiscard]] bool Ok() const { return !failed; }
  size_t Written() const { return position; }

 private:
  std::span<uint8_t> Take(size_t count);

  std::span<uint8_t> bytes;
  size_t position = 0;
  bool failed = false;
};

// One 32-bit word as it travels, for the words that go out alone (the
// security type and result).
std::array<uint8_t, 4> BigEndianU32(uint32_t value);

}  // namespace quillora
