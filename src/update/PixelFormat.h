// The 16-byte RFB pixel format, as a value type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillora {

// From wire/Wire.h. Only declared here: the test client includes this header
// for the value type alone and links neither library.
class WireReader;
class WireWriter;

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

  static constexpr size_t kWireSize = 16;

  // Bytes per pixel on the wire: bitsPerPixel / 8, integer division.
  int BytesPerPixel() const { return bitsPerPixel / 8; }

  // Updates can be sent in this format: its pixel size is one the translator
  // writes (8, 16 or 32 bits). Other fields never refuse a format.
  bool IsServed() const;

  // The fields as the "#6" record shows them: "bE=0 bPP16 d15 rM31 gM31 bM31
  // rS11 gS6 bS0" (trueColour is not shown).
  std::wstring ToString() const;

  // The 16 wire bytes; the padding is passed over on reading (the record's
  // own stays 0) and written as 0.
  static PixelFormat Read(WireReader& in);
  void Write(WireWriter& out) const;
  std::array<uint8_t, kWireSize> ToWire() const;

  bool operator==(const PixelFormat&) const = default;
};

// SetPixelFormat after its type byte: 3 padding bytes and the format.
struct SetPixelFormatMsg {
  static constexpr size_t kPadding = 3;
  static constexpr size_t kWireSize = kPadding + PixelFormat::kWireSize;
  PixelFormat format;

  static SetPixelFormatMsg Read(WireReader& in);
  bool operator==(const SetPixelFormatMsg&) const = default;
};

// The server's own format: 16 bpp, depth 15, little-endian, true colour,
// maxima 31/31/31, shifts 11/6/0 (5-6-5 with green cut to five bits).
inline constexpr PixelFormat kDefaultPixelFormat{};

// Encoding numbers of RFB.
inline constexpr int kEncodingRaw = 0;
inline constexpr int kEncodingHextile = 5;

}  // namespace quillora
