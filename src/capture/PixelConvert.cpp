#include "capture/PixelConvert.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace quillora {

static_assert(std::endian::native == std::endian::little,
              "screen memory and the delivered frame are read as little-endian integers");

namespace {

constexpr uint32_t kRed565 = 0xF800, kGreen565 = 0x07E0, kBlue565 = 0x001F;
constexpr uint32_t kRed888 = 0xFF0000, kGreen888 = 0x00FF00, kBlue888 = 0x0000FF;

bool Is565(const PixelLayout& l) {
  return l.bitsPerPixel == 16 && l.redMask == kRed565 && l.greenMask == kGreen565 &&
         l.blueMask == kBlue565;
}

bool Is888(const PixelLayout& l) {
  return l.redMask == kRed888 && l.greenMask == kGreen888 && l.blueMask == kBlue888;
}

const uint8_t* Row(const uint8_t* top, const PixelLayout& layout, int32_t y) {
  return top + static_cast<ptrdiff_t>(y) * layout.rowStep;
}

void Strided565(const PixelLayout& layout, const uint8_t* top, int32_t width, int32_t height,
                uint16_t* out) {
  for (int32_t y = 0; y < height; ++y, out += width) {
    const uint8_t* row = Row(top, layout, y);
    if (layout.pixelStep == 2) {
      std::memcpy(out, row, static_cast<size_t>(width) * 2);
      continue;
    }
    for (int32_t x = 0; x < width; ++x) {
      std::memcpy(&out[x], row + static_cast<ptrdiff_t>(x) * layout.pixelStep, 2);
    }
  }
}

void Xrgb8888(const PixelLayout& layout, const uint8_t* top, int32_t width, int32_t height,
              uint16_t* out) {
  for (int32_t y = 0; y < height; ++y, out += width) {
    const uint8_t* row = Row(top, layout, y);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t p;
      std::memcpy(&p, row + 4 * static_cast<size_t>(x), 4);
      out[x] = static_cast<uint16_t>((p >> 8 & kRed565) | (p >> 5 & kGreen565) | (p >> 3 & kBlue565));
    }
  }
}

void Bgr888(const PixelLayout& layout, const uint8_t* top, int32_t width, int32_t height,
            uint16_t* out) {
  for (int32_t y = 0; y < height; ++y, out += width) {
    const uint8_t* row = Row(top, layout, y);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = row + 3 * static_cast<size_t>(x);
      out[x] = Rgb565(p[2], p[1], p[0]);
    }
  }
}

// One channel: where it lies in the source pixel and how it becomes the
// target's bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;  // of the mask's lowest bit
  int bits = 0;   // the mask's width
  int target = 0;

  Channel(uint32_t channelMask, int targetBits) : mask(channelMask), target(targetBits) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    bits = std::bit_width(mask >> shift);
  }

  uint32_t Take(uint32_t pixel) const {
    if (bits == 0) return 0;
    const uint32_t value = (pixel & mask) >> shift;
    if (bits >= target) return value >> (bits - target);
    uint32_t widened = 0;
    int filled = 0;
    for (; filled < target; filled += bits) widened = widened << bits | value;
    return widened >> (filled - target);
  }
};

void Masks(const PixelLayout& layout, const uint8_t* top, int32_t width, int32_t height,
           uint16_t* out) {
  const Channel red(layout.redMask, 5), green(layout.greenMask, 6), blue(layout.blueMask, 5);
  // Never more than one pixel's bytes, so the last pixel of the memory is
  // read within it however the steps and the pixel size disagree.
  size_t bytes = std::clamp((layout.bitsPerPixel + 7) / 8, 0, 4);
  if (layout.pixelStep != 0) bytes = std::min(bytes, static_cast<size_t>(std::abs(layout.pixelStep)));
  for (int32_t y = 0; y < height; ++y, out += width) {
    const uint8_t* row = Row(top, layout, y);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t p = 0;
      std::memcpy(&p, row + static_cast<ptrdiff_t>(x) * layout.pixelStep, bytes);
      out[x] = static_cast<uint16_t>(red.Take(p) << 11 | green.Take(p) << 5 | blue.Take(p));
    }
  }
}

}  // namespace

PixelKernel ChooseKernel(const PixelLayout& layout, int32_t width) {
  if (Is565(layout)) {
    const bool packed = layout.pixelStep == 2 && layout.rowStep == 2 * static_cast<int64_t>(width);
    return packed ? PixelKernel::kPacked565 : PixelKernel::kStrided565;
  }
  if (Is888(layout) && layout.bitsPerPixel == 32 && layout.pixelStep == 4) {
    return PixelKernel::kXrgb8888;
  }
  if (Is888(layout) && layout.bitsPerPixel == 24 && layout.pixelStep == 3) {
    return PixelKernel::kBgr888;
  }
  return PixelKernel::kMasks;
}

void ConvertTo565(PixelKernel kernel, const PixelLayout& layout, const uint8_t* top,
                  int32_t width, int32_t height, uint16_t* out) {
  if (width <= 0 || height <= 0) return;
  switch (kernel) {
    case PixelKernel::kPacked565:
      std::memcpy(out, top, static_cast<size_t>(width) * static_cast<size_t>(height) * 2);
      return;
    case PixelKernel::kStrided565: return Strided565(layout, top, width, height, out);
    case PixelKernel::kXrgb8888: return Xrgb8888(layout, top, width, height, out);
    case PixelKernel::kBgr888: return Bgr888(layout, top, width, height, out);
    case PixelKernel::kMasks: return Masks(layout, top, width, height, out);
  }
}

}  // namespace quillora
