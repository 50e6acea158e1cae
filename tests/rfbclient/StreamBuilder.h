// Builds server byte streams by hand, big-endian as RFB sends its integers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Decoders.h"

namespace quillora::rfbclient::test {

class StreamBuilder {
 public:
  StreamBuilder& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  StreamBuilder& U16(uint16_t v) {
    return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v));
  }
  StreamBuilder& U32(uint32_t v) {
    return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v));
  }
  StreamBuilder& Text(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  StreamBuilder& Pixel(uint32_t value, const PixelFormat& format) {
    std::vector<uint8_t> p(static_cast<std::size_t>(DecodablePixelSize(format)));
    WritePixelValue(value, format, p);
    bytes.insert(bytes.end(), p.begin(), p.end());
    return *this;
  }
  StreamBuilder& RectHeader(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding) {
    return U16(x).U16(y).U16(w).U16(h).U32(static_cast<uint32_t>(encoding));
  }
  // A file-transfer message up to its data; its parameter is little-endian.
  StreamBuilder& FileTransfer(uint8_t contentType, uint16_t param, uint32_t size,
                              uint32_t length) {
    return U8(7).U8(contentType).U8(static_cast<uint8_t>(param)).U8(param >> 8).U32(size).U32(
        length);
  }
  StreamBuilder& Bytes(const std::vector<uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  // Hextile subrectangle position and size bytes.
  StreamBuilder& Subrect(int x, int y, int w, int h) {
    return U8(static_cast<uint8_t>(x << 4 | y)).U8(static_cast<uint8_t>((w - 1) << 4 | (h - 1)));
  }

  std::vector<uint8_t> bytes;
};

}  // namespace quillora::rfbclient::test
