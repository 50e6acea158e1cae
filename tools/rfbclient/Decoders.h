// Client-side decoding of FramebufferUpdate messages (RFC 6143, sections
// 7.6.1 and 7.7) into a framebuffer of pixel values. Knows nothing of
// sockets: it reads from any ByteSource.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "update/PixelFormat.h"

namespace quillora::rfbclient {

inline constexpr int kPixelFormatWireSize = 16;
inline constexpr uint8_t kServerMsgFramebufferUpdate = 0;
inline constexpr int32_t kEncodingRawNumber = 0;
inline constexpr int32_t kEncodingHextileNumber = 5;
inline constexpr int kHextileTileSize = 16;

// Hextile subencoding bits.
inline constexpr uint8_t kHextileRaw = 1;
inline constexpr uint8_t kHextileBackgroundSpecified = 2;
inline constexpr uint8_t kHextileForegroundSpecified = 4;
inline constexpr uint8_t kHextileAnySubrects = 8;
inline constexpr uint8_t kHextileSubrectsColoured = 16;

// The 16-byte wire form. Kept apart from the server's own conversion, so a
// fault there shows up in tests instead of being mirrored by the client.
std::array<uint8_t, kPixelFormatWireSize> PixelFormatToWire(const PixelFormat& format);
PixelFormat PixelFormatFromWire(std::span<const uint8_t, kPixelFormatWireSize> wire);

// Bytes per pixel for the sizes RFB allows (8, 16, 32 bits), else 0.
int DecodablePixelSize(const PixelFormat& format);

// A pixel's value from its bytes on the wire: 2- and 4-byte pixels in the
// byte order of the format's bigEndian flag, 1-byte pixels as they are.
// `bytes` holds exactly DecodablePixelSize(format) bytes.
uint32_t ReadPixelValue(std::span<const uint8_t> bytes, const PixelFormat& format);
// The inverse, for building streams in tests.
void WritePixelValue(uint32_t value, const PixelFormat& format, std::span<uint8_t> out);

// The channel values of a pixel as the format places them (0 to max each).
struct Channels {
  uint32_t r = 0;
  uint32_t g = 0;
  uint32_t b = 0;
  bool operator==(const Channels&) const = default;
};
Channels PixelChannels(uint32_t pixel, const PixelFormat& format);

// The channels scaled to 0..255, the maximum giving 255, rounded to nearest;
// a maximum of 0 gives 0.
struct Rgb8 {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  bool operator==(const Rgb8&) const = default;
};
Rgb8 PixelToRgb8(uint32_t pixel, const PixelFormat& format);

// Pixel values in the format they were decoded with, row after row.
class ClientFramebuffer {
 public:
  ClientFramebuffer() = default;
  ClientFramebuffer(int width, int height, uint32_t fill = 0) { Reset(width, height, fill); }

  void Reset(int width, int height, uint32_t fill = 0);
  int Width() const { return frameWidth; }
  int Height() const { return frameHeight; }
  uint32_t At(int x, int y) const { return pixels[Index(x, y)]; }
  void Set(int x, int y, uint32_t value) { pixels[Index(x, y)] = value; }
  void FillRect(int x, int y, int width, int height, uint32_t value);
  bool Contains(int x, int y, int width, int height) const;
  std::span<const uint32_t> Pixels() const { return pixels; }

 private:
  std::size_t Index(int x, int y) const { return static_cast<std::size_t>(y) * frameWidth + x; }

  int frameWidth = 0;
  int frameHeight = 0;
  std::vector<uint32_t> pixels;
};

struct Rect {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  int32_t encoding = 0;
  bool operator==(const Rect&) const = default;
};

struct UpdateInfo {
  std::vector<Rect> rects;
};

// Every decoder returns false on malformed or unsupported data, or when the
// source runs dry, and then says why in `error`. The framebuffer may be
// partly written by then. Nothing is ever written outside it: a rectangle
// that does not fit is an error.

// Raw: width x height pixels, row after row.
bool DecodeRaw(ByteSource& in, const PixelFormat& format, const Rect& rect,
               ClientFramebuffer& framebuffer, std::string& error);

// Hextile: 16 x 16 tiles, rows of tiles from the top, edge tiles take what
// is left. Background and foreground carry over from tile to tile within
// the rectangle; a raw tile leaves them as they were. A tile that needs a
// colour never given in this rectangle is an error.
bool DecodeHextile(ByteSource& in, const PixelFormat& format, const Rect& rect,
                   ClientFramebuffer& framebuffer, std::string& error);

// One rectangle's pixel data, by its encoding (Raw or Hextile).
bool DecodeRect(ByteSource& in, const PixelFormat& format, const Rect& rect,
                ClientFramebuffer& framebuffer, std::string& error);

// A whole FramebufferUpdate, type byte included: type 0, 1 padding byte,
// u16 rectangle count, then per rectangle x, y, width, height (u16) and the
// encoding (i32), followed by its data.
bool DecodeFramebufferUpdate(ByteSource& in, const PixelFormat& format,
                             ClientFramebuffer& framebuffer, UpdateInfo& info, std::string& error);
// The same after its type byte, for a reader that has taken the byte to
// tell the server's messages apart.
bool DecodeFramebufferUpdateBody(ByteSource& in, const PixelFormat& format,
                                 ClientFramebuffer& framebuffer, UpdateInfo& info,
                                 std::string& error);

}  // namespace quillora::rfbclient
