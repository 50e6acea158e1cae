// Screen memory of any RGB layout turned into the delivered frame: packed
// rows of 16-bit 5-6-5 pixels, top row first. Each channel keeps its top
// bits; a channel narrower than its target repeats its bits to fill it, so
// that full intensity stays full.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillora {

// Screen memory as a surface or a bitmap describes it: each pixel a
// little-endian integer of bitsPerPixel / 8 bytes (at most 4 are read)
// whose channels the masks select. Steps may be negative (bottom-up rows,
// rotated screens).
struct PixelLayout {
  int32_t bitsPerPixel = 16;
  int32_t pixelStep = 2;
  int32_t rowStep = 0;
  uint32_t redMask = 0xF800;
  uint32_t greenMask = 0x07E0;
  uint32_t blueMask = 0x001F;
  bool operator==(const PixelLayout&) const = default;
};

// The conversions, fastest first; kMasks takes any layout.
enum class PixelKernel {
  kPacked565,   // already the delivered form: one block copy
  kStrided565,  // 5-6-5 with padded rows or spaced pixels
  kXrgb8888,    // 32-bit, red 23-16, green 15-8, blue 7-0
  kBgr888,      // 24-bit, bytes blue, green, red (also the GDI bitmap's pixels)
  kMasks,       // anything else, channel by channel
};

// The fastest conversion that is exact for `layout` at this width.
PixelKernel ChooseKernel(const PixelLayout& layout, int32_t width);

// Converts width x height pixels whose top row starts at `top` into `out`
// (width x height values). `kernel` must be one that ChooseKernel could
// pick for the layout, or kMasks.
void ConvertTo565(PixelKernel kernel, const PixelLayout& layout, const uint8_t* top,
                  int32_t width, int32_t height, uint16_t* out);

// One 8-bit-per-channel colour in 5-6-5, by the top bits of each channel.
constexpr uint16_t Rgb565(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint16_t>((red & 0xF8) << 8 | (green & 0xFC) << 3 | blue >> 3);
}

}  // namespace quillora
