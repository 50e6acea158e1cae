#include "platform/display/X11Pixels.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// One colour channel of a pixel: where it lies and its 8-bit intensities.
class Channel {
 public:
  explicit Channel(uint32_t channelMask)
      : shift(channelMask == 0 ? 0 : std::countr_zero(channelMask)),
        bits(std::popcount(channelMask)),
        mask(channelMask) {
    // Wider than 8 bits: the top 8 bits are kept.
    dropped = bits > 8 ? bits - 8 : 0;
    const int kept = bits - dropped;
    for (uint32_t v = 0; kept > 0 && v < (1u << kept); ++v) {
      // Repeat the bits until 8 are filled: 5 bits abcde give abcdeabc.
      uint32_t wide = 0;
      for (int filled = 0; filled < 8; filled += kept) {
        wide |= filled + kept <= 8 ? v << (8 - filled - kept) : v >> (filled + kept - 8);
      }
      table[v] = static_cast<uint8_t>(wide);
    }
  }

  uint8_t Of(uint32_t pixel) const { return table[((pixel & mask) >> shift) >> dropped]; }

 private:
  int shift;
  int bits;
  uint32_t mask;
  int dropped = 0;
  std::array<uint8_t, 256> table{};
};

uint32_t ReadPixel(const uint8_t* p, int bytes, bool msbFirst) {
  uint32_t value = 0;
  if (msbFirst) {
    for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  } else {
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  }
  return value;
}

constexpr uint32_t kRed8 = 0xFF0000;
constexpr uint32_t kGreen8 = 0x00FF00;
constexpr uint32_t kBlue8 = 0x0000FF;

}  // namespace

void ImageToBgr(const uint8_t* image, int bytesPerLine, const XPixelLayout& layout, int width,
                int height, uint8_t* bitmap, int rowLength) {
  const int bytes = layout.bitsPerPixel / 8;
  // The depth-24 visual in 4-byte pixels is the common screen; its bytes are
  // blue, green, red already (little-endian) or the reverse.
  const bool direct = bytes == 4 && layout.redMask == kRed8 && layout.greenMask == kGreen8 &&
                      layout.blueMask == kBlue8;
  const Channel red(layout.redMask), green(layout.greenMask), blue(layout.blueMask);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = image + static_cast<size_t>(y) * bytesPerLine;
    uint8_t* out = bitmap + static_cast<size_t>(height - 1 - y) * rowLength;
    if (direct && !layout.msbFirst) {
      for (int x = 0; x < width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
    } else if (direct) {
      for (int x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = in[3], out[1] = in[2], out[2] = in[1];
      }
    } else {
      for (int x = 0; x < width; ++x, in += bytes, out += 3) {
        const uint32_t pixel = ReadPixel(in, bytes, layout.msbFirst);
        out[0] = blue.Of(pixel), out[1] = green.Of(pixel), out[2] = red.Of(pixel);
      }
    }
  }
}

void SwapPixelBytes(uint8_t* image, int bytesPerLine, int bitsPerPixel, int width, int height) {
  const int bytes = bitsPerPixel / 8;
  if (bytes != 2 && bytes != 4) return;
  for (int y = 0; y < height; ++y) {
    uint8_t* p = image + static_cast<size_t>(y) * bytesPerLine;
    for (int x = 0; x < width; ++x, p += bytes) {
      for (int i = 0; i < bytes / 2; ++i) std::swap(p[i], p[bytes - 1 - i]);
    }
  }
}

}  // namespace platform
