// Small translated frames and expected wire bytes for the Hextile tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "update/Encoders.h"

namespace quillora::test {

// A translated frame of B-byte pixels, each value stored low byte first, as
// the translation leaves little-endian pixels.
class Frame {
 public:
  Frame(int frameWidth, int frameHeight, int pixelBytes, uint32_t fill = 0)
      : width(frameWidth), height(frameHeight), bytesPerPixel(pixelBytes),
        bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bytesPerPixel)) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) Set(x, y, fill);
    }
  }

  void Set(int x, int y, uint32_t value) {
    uint8_t* p = &bytes[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                         static_cast<size_t>(bytesPerPixel)];
    for (int i = 0; i < bytesPerPixel; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
  }

  int Width() const { return width; }
  int Height() const { return height; }
  int BytesPerPixel() const { return bytesPerPixel; }
  const std::vector<uint8_t>& Bytes() const { return bytes; }
  std::vector<uint8_t>& Bytes() { return bytes; }

 private:
  int width, height, bytesPerPixel;
  std::vector<uint8_t> bytes;
};

// Runs the Hextile encoder of the frame's pixel size into a buffer of exactly
// HextileBufferSize bytes, so that the address sanitizer catches any write
// past it, and returns what it wrote.
inline std::vector<uint8_t> EncodeHextile(const Frame& frame) {
  const size_t capacity = HextileBufferSize(frame.Width(), frame.Height(), frame.BytesPerPixel());
  auto buffer = std::make_unique<uint8_t[]>(capacity == 0 ? 1 : capacity);
  size_t size = 0;
  switch (frame.BytesPerPixel()) {
    case 1: size = EncodeHextile8(frame.Bytes().data(), frame.Width(), frame.Height(), buffer.get()); break;
    case 2: size = EncodeHextile16(frame.Bytes().data(), frame.Width(), frame.Height(), buffer.get()); break;
    case 4: size = EncodeHextile32(frame.Bytes().data(), frame.Width(), frame.Height(), buffer.get()); break;
    default: break;
  }
  if (size > capacity) return {};  // overran its buffer; never equals a good result
  return {buffer.get(), buffer.get() + size};
}

// Expected wire bytes, built in the order they travel.
class Wire {
 public:
  explicit Wire(int pixelBytes) : bytesPerPixel(pixelBytes) {}
  Wire& U8(uint8_t b) {
    bytes.push_back(b);
    return *this;
  }
  Wire& Pixel(uint32_t value) {
    for (int i = 0; i < bytesPerPixel; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  // One subrectangle: x and y in one byte, width - 1 and height - 1 in the next.
  Wire& Rect(int x, int y, int w, int h) {
    return U8(static_cast<uint8_t>(x << 4 | y)).U8(static_cast<uint8_t>((w - 1) << 4 | (h - 1)));
  }
  const std::vector<uint8_t>& Bytes() const { return bytes; }

 private:
  int bytesPerPixel;
  std::vector<uint8_t> bytes;
};

}  // namespace quillora::test
