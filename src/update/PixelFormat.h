// The 16-byte RFB pixel format, as a value type.
#pragma once

#include <array>
#include <cstdint>

namespace quillora {

struct PixelFormat {
  uint8_t bitsPerPixel = 16;
  uint8_t depth = 15;
  uint8_t bigEndian = 0;
  uint8_t trueColour = 1;
  // Maxima are kept in host order; the wire carries them big-endian.
  uint16_t redMax = 31;
  uint16_t greenMax = 31;
  uint16_t blueMax = 31;
  uint8_t redShift = 11;
  uint8_t greenShift = 6;
  uint8_t blueShift = 0;
  std::array<uint8_t, 3> padding{};

  static constexpr int kWireSize = 16;

  // Bytes per pixel on the wire: bitsPerPixel / 8, integer division.
  int BytesPerPixel() const { return bitsPerPixel / 8; }

  // The 16 bytes in RFB order, maxima big-endian, padding 0.
  std::array<uint8_t, kWireSize> ToWire() const;
  static PixelFormat FromWire(const std::array<uint8_t, kWireSize>& wire);

  bool operator==(const PixelFormat&) const = default;
};

// The server's own format: 16 bpp, depth 15, little-endian, true colour,
// maxima 31/31/31, shifts 11/6/0 (5-6-5 with green cut to five bits).
inline constexpr PixelFormat kDefaultPixelFormat{};

// Encoding numbers of RFB.
inline constexpr int kEncodingRaw = 0;
inline constexpr int kEncodingHextile = 5;

}  // namespace quillora
