// Pixels of X images as the server writes them: integers of 2, 3 or 4 bytes in
// the server's byte order, colour channels selected by the visual's masks.
#pragma once

#include <cstdint>

namespace platform {

struct XPixelLayout {
  int bitsPerPixel = 0;   // 16, 24 or 32
  bool msbFirst = false;  // the image's byte order is most significant first
  uint32_t redMask = 0;
  uint32_t greenMask = 0;
  uint32_t blueMask = 0;
};

// The top-left width x height pixels of an image whose rows are bytesPerLine
// apart, into a 24-bit bitmap stored bottom row first, rows rowLength bytes
// apart, each pixel blue, green, red. Channels narrower than 8 bits are
// widened by repeating their bits, so that full intensity stays 255 and a
// 5-6-5 reduction gives back the very bits the screen held.
void ImageToBgr(const uint8_t* image, int bytesPerLine, const XPixelLayout& layout, int width,
                int height, uint8_t* bitmap, int rowLength);

// Reverses the bytes of every 2- or 4-byte pixel, in place, turning an image
// stored most significant byte first into the little-endian form.
void SwapPixelBytes(uint8_t* image, int bytesPerLine, int bitsPerPixel, int width, int height);

}  // namespace platform
