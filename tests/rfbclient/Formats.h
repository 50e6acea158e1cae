// Pixel formats the tests decode with.
#pragma once

#include "update/PixelFormat.h"

namespace quillora::rfbclient::test {

constexpr PixelFormat MakeFormat(uint8_t bpp, uint8_t depth, uint8_t bigEndian, uint16_t rMax,
                                 uint16_t gMax, uint16_t bMax, uint8_t rShift, uint8_t gShift,
                                 uint8_t bShift) {
  PixelFormat f;
  f.bitsPerPixel = bpp;
  f.depth = depth;
  f.bigEndian = bigEndian;
  f.trueColour = 1;
  f.redMax = rMax;
  f.greenMax = gMax;
  f.blueMax = bMax;
  f.redShift = rShift;
  f.greenShift = gShift;
  f.blueShift = bShift;
  return f;
}

inline constexpr PixelFormat kServerDefault = MakeFormat(16, 15, 0, 31, 31, 31, 11, 6, 0);
inline constexpr PixelFormat kRgb565Le = MakeFormat(16, 16, 0, 31, 63, 31, 11, 5, 0);
inline constexpr PixelFormat kRgb565Be = MakeFormat(16, 16, 1, 31, 63, 31, 11, 5, 0);
inline constexpr PixelFormat kBgr233 = MakeFormat(8, 8, 0, 7, 7, 3, 0, 3, 6);
inline constexpr PixelFormat kBgr233BigEndianFlag = MakeFormat(8, 8, 1, 7, 7, 3, 0, 3, 6);
inline constexpr PixelFormat kTrue32Le = MakeFormat(32, 24, 0, 255, 255, 255, 16, 8, 0);
inline constexpr PixelFormat kTrue32Be = MakeFormat(32, 24, 1, 255, 255, 255, 16, 8, 0);
inline constexpr PixelFormat kTrue24 = MakeFormat(24, 24, 0, 255, 255, 255, 16, 8, 0);

}  // namespace quillora::rfbclient::test
