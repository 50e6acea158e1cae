/*
 * Turns the bytes of a FramebufferUpdate into pixel values in a framebuffer. Control runs from the
 * message header through each rectangle header to the Raw or Hextile decoder, and both of those
 * draw pixels through one PixelReader. The stream has no resynchronising point, so each step must
 * consume its bytes in wire order, and the first failure ends the whole message with a text in the
 * caller's error string. CheckRect runs before any pixel is read, and the unchecked framebuffer
 * writes further down depend on it. Pixel values are stored as sent; splitting them into channels
 * or 8-bit RGB is a separate step on a single value.
 */
#include "Decoders.h"

#include <algorithm>
#include <optional>

namespace quillora::rfbclient {
namespace {

constexpr int kMaxPixelSize = 4;
constexpr int kRectHeaderSize = 12;
constexpr int kUpdateHeaderSize = 4;
// The five bits add up to 31, so a subencoding byte with 32, 64 or 128 set is refused.
constexpr uint8_t kHextileKnownBits = kHextileRaw | kHextileBackgroundSpecified |
                                      kHextileForegroundSpecified | kHextileAnySubrects |
                                      kHextileSubrectsColoured;

uint16_t U16(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// Each high byte is widened before its shift, because a byte of 128 or more shifted by 24 would
// not fit a signed int.
uint32_t U32(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

uint32_t Channel(uint32_t pixel, uint8_t shift, uint16_t max) {
  // Shifting a 32-bit value by 32 or more is undefined in C++, and the shift may come straight off
  // the wire.
  if (shift >= 32) {
    return 0;
  }
  return std::min<uint32_t>((pixel >> shift) & max, max);
}

// Adding half the maximum before dividing rounds to nearest. With max 31, value 16 gives (4080 +
// 15) / 31 = 132, where plain division would give 131. Even 65535 * 255 fits in 32 bits.
uint8_t ScaleTo8(uint32_t value, uint16_t max) {
  if (max == 0) {
    return 0;
  }
  return static_cast<uint8_t>((value * 255u + max / 2u) / max);
}

std::string Where(const Rect& rect) {
  return "rect " + std::to_string(rect.x) + "," + std::to_string(rect.y) + " " +
         std::to_string(rect.width) + "x" + std::to_string(rect.height);
}

// Both decoders call this first. It guarantees a pixel size of 1, 2 or 4 for PixelReader, and a
// rectangle inside the framebuffer for Set and FillRect, which check nothing themselves.
bool CheckRect(const PixelFormat& format, const Rect& rect, const ClientFramebuffer& framebuffer,
               std::string& error) {
  if (DecodablePixelSize(format) == 0) {
    error = "cannot decode " + std::to_string(format.bitsPerPixel) + " bits per pixel";
    return false;
  }
  if (!framebuffer.Contains(rect.x, rect.y, rect.width, rect.height)) {
    error = Where(rect) + " lies outside the " + std::to_string(framebuffer.Width()) + "x" +
            std::to_string(framebuffer.Height()) + " framebuffer";
    return false;
  }
  return true;
}

// Reads pixels of one format from a source, one value at a time.
class PixelReader {
 public:
  // Source and format are held by reference, so both must outlive the reader.
  PixelReader(ByteSource& in, const PixelFormat& format)
      : source(in),
        pixelFormat(format),
        pixelSize(static_cast<std::size_t>(DecodablePixelSize(format))) {}

  bool Read(uint32_t& value) {
    std::array<uint8_t, kMaxPixelSize> bytes{};
    // Only the first pixelSize bytes of the array are filled, so an 8-bit format takes one byte
    // from the stream, not four.
    const std::span<uint8_t> wanted(bytes.data(), pixelSize);
    if (!source.ReadExact(wanted)) {
      return false;
    }
    value = ReadPixelValue(wanted, pixelFormat);
    return true;
  }

  // width x height pixels straight into the framebuffer at (x, y).
  bool ReadBlock(int x, int y, int width, int height, ClientFramebuffer& framebuffer) {
    // One buffer serves all rows. A row is drawn only once it has arrived whole, so a source that
    // runs dry leaves the earlier rows drawn and the current one untouched.
    std::vector<uint8_t> row(static_cast<std::size_t>(width) * pixelSize);
    for (int dy = 0; dy < height; ++dy) {
      if (!source.ReadExact(row)) {
        return false;
      }
      for (int dx = 0; dx < width; ++dx) {
        const std::span<const uint8_t> pixel(row.data() + dx * pixelSize, pixelSize);
        framebuffer.Set(x + dx, y + dy, ReadPixelValue(pixel, pixelFormat));
      }
    }
    return true;
  }

 private:
  ByteSource& source;
  const PixelFormat& pixelFormat;
  std::size_t pixelSize;
};

// Empty means not yet given in this rectangle, which a plain 0 could not express because 0 is a
// valid pixel value.
struct HextileColours {
  std::optional<uint32_t> background;
  std::optional<uint32_t> foreground;
};

struct Tile {
  int x;  // in the framebuffer
  int y;
  int width;
  int height;
};

std::string Where(const Tile& tile) {
  return "hextile tile at " + std::to_string(tile.x) + "," + std::to_string(tile.y);
}

// Draws over the background that DecodeTile has already filled in. Subrectangles are painted in
// stream order, so where two overlap the later one wins.
bool DecodeSubrects(ByteSource& in, PixelReader& pixels, const Tile& tile, bool coloured,
                    const HextileColours& colours, ClientFramebuffer& framebuffer,
                    std::string& error) {
  uint8_t count = 0;
  if (!in.ReadExact(std::span(&count, 1))) {
    error = Where(tile) + ": subrectangle count missing";
    return false;
  }
  if (!coloured && !colours.foreground) {
    error = Where(tile) + ": subrectangles need a foreground that was never specified";
    return false;
  }
  for (int i = 0; i < count; ++i) {
    // The fallback 0 is never drawn: without a foreground the check above lets only coloured
    // subrectangles through, and those replace it with their own pixel.
    uint32_t colour = colours.foreground.value_or(0);
    if (coloured && !pixels.Read(colour)) {
      error = Where(tile) + ": subrectangle colour missing";
      return false;
    }
    std::array<uint8_t, 2> geometry{};
    if (!in.ReadExact(geometry)) {
      error = Where(tile) + ": subrectangle geometry missing";
      return false;
    }
    // Position and size take four bits each, and sizes are sent less one. Bytes 0x35 0x72 mean x
    // 3, y 5, width 8, height 3.
    const int sx = geometry[0] >> 4;
    const int sy = geometry[0] & 0xF;
    const int sw = (geometry[1] >> 4) + 1;
    const int sh = (geometry[1] & 0xF) + 1;
    // Checked against the tile, not the framebuffer, as edge tiles can be narrower than 16. In a
    // tile 10 wide, x 3 with width 8 ends at 11 and fails.
    if (sx + sw > tile.width || sy + sh > tile.height) {
      error = Where(tile) + ": subrectangle " + std::to_string(i) + " leaves the " +
              std::to_string(tile.width) + "x" + std::to_string(tile.height) + " tile";
      return false;
    }
    framebuffer.FillRect(tile.x + sx, tile.y + sy, sw, sh, colour);
  }
  return true;
}

// Reads one tile in the order the stream carries it: subencoding, background, foreground,
// subrectangles. Colours given here are stored in `colours` for the tiles that follow.
bool DecodeTile(ByteSource& in, PixelReader& pixels, const Tile& tile, HextileColours& colours,
                ClientFramebuffer& framebuffer, std::string& error) {
  uint8_t subencoding = 0;
  if (!in.ReadExact(std::span(&subencoding, 1))) {
    error = Where(tile) + ": subencoding byte missing";
    return false;
  }
  if ((subencoding & ~kHextileKnownBits) != 0) {
    error = Where(tile) + ": unknown subencoding bits in " + std::to_string(subencoding);
    return false;
  }
  // Tested ahead of the colour bits, so 21 (raw, foreground and coloured) is taken as a raw tile
  // and does not reach the conflict check below.
  if (subencoding & kHextileRaw) {
    // The other bits mean nothing here, and the colours stay as they were.
    if (!pixels.ReadBlock(tile.x, tile.y, tile.width, tile.height, framebuffer)) {
      error = Where(tile) + ": raw tile data missing";
      return false;
    }
    return true;
  }
  if ((subencoding & kHextileForegroundSpecified) && (subencoding & kHextileSubrectsColoured)) {
    error = Where(tile) + ": ForegroundSpecified together with SubrectsColoured";
    return false;
  }
  if (subencoding & kHextileBackgroundSpecified) {
    uint32_t background = 0;
    if (!pixels.Read(background)) {
      error = Where(tile) + ": background pixel missing";
      return false;
    }
    colours.background = background;
  }
  // Required even if subrectangles would cover the tile, since the fill below comes first.
  if (!colours.background) {
    error = Where(tile) + ": background never specified in this rectangle";
    return false;
  }
  framebuffer.FillRect(tile.x, tile.y, tile.width, tile.height, *colours.background);
  if (subencoding & kHextileForegroundSpecified) {
    uint32_t foreground = 0;
    if (!pixels.Read(foreground)) {
      error = Where(tile) + ": foreground pixel missing";
      return false;
    }
    // Kept even when this tile has no subrectangles, as a later tile may draw with it.
    colours.foreground = foreground;
  }
  if (subencoding & kHextileAnySubrects) {
    return DecodeSubrects(in, pixels, tile, (subencoding & kHextileSubrectsColoured) != 0, colours,
                          framebuffer, error);
  }
  return true;
}

}  // namespace

// Maxima go out high byte first whatever bigEndian says; that flag governs pixel data only. The
// padding is sent as zeros, not copied from the format.
std::array<uint8_t, kPixelFormatWireSize> PixelFormatToWire(const PixelFormat& f) {
  return {f.bitsPerPixel,
          f.depth,
          f.bigEndian,
          f.trueColour,
          static_cast<uint8_t>(f.redMax >> 8),
          static_cast<uint8_t>(f.redMax),
          static_cast<uint8_t>(f.greenMax >> 8),
          static_cast<uint8_t>(f.greenMax),
          static_cast<uint8_t>(f.blueMax >> 8),
          static_cast<uint8_t>(f.blueMax),
          f.redShift,
          f.greenShift,
          f.blueShift,
          0,
          0,
          0};
}

PixelFormat PixelFormatFromWire(std::span<const uint8_t, kPixelFormatWireSize> wire) {
  PixelFormat f;
  f.bitsPerPixel = wire[0];
  f.depth = wire[1];
  f.bigEndian = wire[2];
  f.trueColour = wire[3];
  f.redMax = U16(wire, 4);
  f.greenMax = U16(wire, 6);
  f.blueMax = U16(wire, 8);
  f.redShift = wire[10];
  f.greenShift = wire[11];
  f.blueShift = wire[12];
  f.padding = {wire[13], wire[14], wire[15]};
  return f;
}

int DecodablePixelSize(const PixelFormat& format) {
  switch (format.bitsPerPixel) {
    case 8:
      return 1;
    case 16:
      return 2;
    case 32:
      return 4;
    default:
      return 0;
  }
}

// Starts at the most significant byte, which is the first for big-endian and the last for
// little-endian. Little-endian bytes 34 12 (hex) give 12, then 1234.
uint32_t ReadPixelValue(std::span<const uint8_t> bytes, const PixelFormat& format) {
  uint32_t value = 0;
  if (format.bigEndian) {
    for (uint8_t b : bytes) {
      value = value << 8 | b;
    }
  } else {
    for (std::size_t i = bytes.size(); i-- > 0;) {
      value = value << 8 | bytes[i];
    }
  }
  return value;
}

void WritePixelValue(uint32_t value, const PixelFormat& format, std::span<uint8_t> out) {
  const std::size_t n = out.size();
  // Takes bytes from the low end of the value. For 0x1234 in two bytes, 0x34 comes first and lands
  // at index 0, or at index 1 when big-endian.
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    out[format.bigEndian ? n - 1 - i : i] = b;
  }
}

Channels PixelChannels(uint32_t pixel, const PixelFormat& f) {
  return {Channel(pixel, f.redShift, f.redMax), Channel(pixel, f.greenShift, f.greenMax),
          Channel(pixel, f.blueShift, f.blueMax)};
}

Rgb8 PixelToRgb8(uint32_t pixel, const PixelFormat& f) {
  const Channels c = PixelChannels(pixel, f);
  return {ScaleTo8(c.r, f.redMax), ScaleTo8(c.g, f.greenMax), ScaleTo8(c.b, f.blueMax)};
}

// Drops the old contents. A negative size counts as 0 and leaves an empty framebuffer.
void ClientFramebuffer::Reset(int width, int height, uint32_t fill) {
  frameWidth = std::max(width, 0);
  frameHeight = std::max(height, 0);
  pixels.assign(static_cast<std::size_t>(frameWidth) * frameHeight, fill);
}

// The caller must keep the area inside the framebuffer. Each row is one contiguous run: in a
// framebuffer 100 wide, x 5 on row 2 starts at index 205.
void ClientFramebuffer::FillRect(int x, int y, int width, int height, uint32_t value) {
  for (int row = y; row < y + height; ++row) {
    std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(Index(x, row)), width, value);
  }
}

// An empty rectangle on the far edge still counts as inside. Sums of two 16-bit wire values cannot
// overflow a 32-bit int.
bool ClientFramebuffer::Contains(int x, int y, int width, int height) const {
  return x >= 0 && y >= 0 && width >= 0 && height >= 0 && x + width <= frameWidth &&
         y + height <= frameHeight;
}

bool DecodeRaw(ByteSource& in, const PixelFormat& format, const Rect& rect,
               ClientFramebuffer& framebuffer, std::string& error) {
  if (!CheckRect(format, rect, framebuffer, error)) {
    return false;
  }
  PixelReader pixels(in, format);
  if (!pixels.ReadBlock(rect.x, rect.y, rect.width, rect.height, framebuffer)) {
    error = Where(rect) + ": raw pixel data missing";
    return false;
  }
  return true;
}

bool DecodeHextile(ByteSource& in, const PixelFormat& format, const Rect& rect,
                   ClientFramebuffer& framebuffer, std::string& error) {
  if (!CheckRect(format, rect, framebuffer, error)) {
    return false;
  }
  PixelReader pixels(in, format);
  HextileColours colours;  // fresh for every rectangle
  for (int ty = 0; ty < rect.height; ty += kHextileTileSize) {
    for (int tx = 0; tx < rect.width; tx += kHextileTileSize) {
      // The last column and row shrink to fit: a rectangle 20 wide has tiles of 16 and 4.
      const Tile tile{rect.x + tx, rect.y + ty, std::min(kHextileTileSize, rect.width - tx),
                      std::min(kHextileTileSize, rect.height - ty)};
      if (!DecodeTile(in, pixels, tile, colours, framebuffer, error)) {
        return false;
      }
    }
  }
  return true;
}

bool DecodeRect(ByteSource& in, const PixelFormat& format, const Rect& rect,
                ClientFramebuffer& framebuffer, std::string& error) {
  switch (rect.encoding) {
    case kEncodingRawNumber:
      return DecodeRaw(in, format, rect, framebuffer, error);
    case kEncodingHextileNumber:
      return DecodeHextile(in, format, rect, framebuffer, error);
    default:
      // The length of unknown data cannot be told, so there is no way to skip to the next
      // rectangle.
      error = Where(rect) + ": unsupported encoding " + std::to_string(rect.encoding);
      return false;
  }
}

bool DecodeFramebufferUpdate(ByteSource& in, const PixelFormat& format,
                             ClientFramebuffer& framebuffer, UpdateInfo& info, std::string& error) {
  // Cleared before the first read, so a failure on the type byte leaves no rectangles from an
  // earlier update.
  info.rects.clear();
  uint8_t type = 0;
  if (!in.ReadExact(std::span(&type, 1))) {
    error = "no server message";
    return false;
  }
  if (type != kServerMsgFramebufferUpdate) {
    error = "server message type " + std::to_string(type) + " is not FramebufferUpdate";
    return false;
  }
  return DecodeFramebufferUpdateBody(in, format, framebuffer, info, error);
}

bool DecodeFramebufferUpdateBody(ByteSource& in, const PixelFormat& format,
                                 ClientFramebuffer& framebuffer, UpdateInfo& info,
                                 std::string& error) {
  info.rects.clear();
  std::array<uint8_t, kUpdateHeaderSize - 1> header{};
  if (!in.ReadExact(header)) {
    error = "FramebufferUpdate header cut short";
    return false;
  }
  // Byte 0 of this header is the padding, so the count starts at index 1. A count of 0 is a valid,
  // empty update.
  const int count = U16(header, 1);
  for (int i = 0; i < count; ++i) {
    std::array<uint8_t, kRectHeaderSize> rh{};
    if (!in.ReadExact(rh)) {
      error = "rectangle header " + std::to_string(i) + " of " + std::to_string(count) + " missing";
      return false;
    }
    // The encoding is signed: FFFFFF21 (hex) becomes -223.
    const Rect rect{U16(rh, 0), U16(rh, 2), U16(rh, 4), U16(rh, 6),
                    static_cast<int32_t>(U32(rh, 8))};
    // Added before decoding, so after a decoding failure the last entry is the rectangle that
    // failed.
    info.rects.push_back(rect);
    if (!DecodeRect(in, format, rect, framebuffer, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace quillora::rfbclient
