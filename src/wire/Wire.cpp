#include "wire/Wire.h"

#include <algorithm>

namespace quillora {

std::span<const uint8_t> WireReader::Take(size_t count) {
  if (failed || count > Remaining()) {
    failed = true;
    return {};
  }
  const auto taken = bytes.subspan(position, count);
  position += count;
  return taken;
}

uint8_t WireReader::U8() {
  const auto b = Take(1);
  return b.empty() ? 0 : b[0];
}

uint16_t WireReader::U16() {
  const auto b = Take(2);
  return b.empty() ? 0 : static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t WireReader::U32() {
  const auto b = Take(4);
  if (b.empty()) return 0;
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

uint16_t WireReader::U16LittleEndian() {
  const auto b = Take(2);
  return b.empty() ? 0 : static_cast<uint16_t>(b[1] << 8 | b[0]);
}

void WireReader::Bytes(std::span<uint8_t> out) {
  const auto b = Take(out.size());
  if (b.empty()) {
    std::fill(out.begin(), out.end(), uint8_t{0});
    return;
  }
  std::copy(b.begin(), b.end(), out.begin());
}

void WireReader::Skip(size_t count) { (void)Take(count); }

std::span<uint8_t> WireWriter::Take(size_t count) {
  if (failed || count > bytes.size() - position) {
    failed = true;
    return {};
  }
  const auto taken = bytes.subspan(position, count);
  position += count;
  return taken;
}

WireWriter& WireWriter::U8(uint8_t value) {
  const auto b = Take(1);
  if (!b.empty()) b[0] = value;
  return *this;
}

WireWriter& WireWriter::U16(uint16_t value) {
  const auto b = Take(2);
  if (!b.empty()) {
    b[0] = static_cast<uint8_t>(value >> 8);
    b[1] = static_cast<uint8_t>(value);
  }
  return *this;
}

WireWriter& WireWriter::U32(uint32_t value) {
  const auto b = Take(4);
  if (!b.empty()) {
    b[0] = static_cast<uint8_t>(value >> 24);
    b[1] = static_cast<uint8_t>(value >> 16);
    b[2] = static_cast<uint8_t>(value >> 8);
    b[3] = static_cast<uint8_t>(value);
  }
  return *this;
}

WireWriter& WireWriter::U16LittleEndian(uint16_t value) {
  const auto b = Take(2);
  if (!b.empty()) {
    b[0] = static_cast<uint8_t>(value);
    b[1] = static_cast<uint8_t>(value >> 8);
  }
  return *this;
}

WireWriter& WireWriter::Bytes(std::span<const uint8_t> data) {
  const auto b = Take(data.size());
  if (!b.empty()) std::copy(data.begin(), data.end(), b.begin());
  return *this;
}

WireWriter& WireWriter::Zeros(size_t count) {
  const auto b = Take(count);
  std::fill(b.begin(), b.end(), uint8_t{0});
  return *this;
}

std::array<uint8_t, 4> BigEndianU32(uint32_t value) {
  std::array<uint8_t, 4> word{};
  WireWriter(word).U32(value);
  return word;
}

}  // namespace quillora
