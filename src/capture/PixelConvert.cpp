#include "capture/PixelConvert.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Eight pixels at a time where SSE2 is there (every x86-64): the 5-6-5
// values are formed in 32-bit lanes, moved into the signed range so that a
// saturating pack keeps them whole, and moved back.
int32_t Xrgb8888Wide(const uint8_t* row, int32_t width, uint16_t* to) {
#if defined(__SSE2__)
  const __m128i red = _mm_set1_epi32(0xF800), green = _mm_set1_epi32(0x07E0),
                blue = _mm_set1_epi32(0x001F), bias32 = _mm_set1_epi32(0x8000),
                bias16 = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  auto pack = [&](__m128i p) {
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 8), red),
                                                _mm_and_si128(_mm_srli_epi32(p, 5), green)),
                                   _mm_and_si128(_mm_srli_epi32(p, 3), blue));
    return _mm_sub_epi32(v, bias32);
  };
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * static_cast<size_t>(x)));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * static_cast<size_t>(x) + 16));
    const __m128i packed = _mm_add_epi16(_mm_packs_epi32(pack(a), pack(b)), bias16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), packed);
  }
  return x;
#else
  (void)row, (void)width, (void)to;
  return 0;
#endif
}

// Rows are converted through restrict-qualified pointers: the frame never
// overlaps the screen memory, and the compiler may then vectorise.
void Xrgb8888(const PixelLayout& layout, const uint8_t* top, int32_t width, int32_t height,
              uint16_t* out) {
  for (int32_t y = 0; y < height; ++y, out += width) {
    const uint8_t* __restrict row = Row(top, layout, y);
    uint16_t* __restrict to = out;
    for (int32_t x = Xrgb8888Wide(row, width, to); x < width; ++x) {
      uint32_t p;
      std::memcpy(&p, row + 4 * static_cast<size_t>(x), 4);
      to[x] =
          static_cast<uint16_t>((p >> 8 & kRed565) | (p >> 5 & kGreen565) | (p >> 3 & kBlue565));
    }
  }
}

void Bgr888(const PixelLayout& layout, const uint8_t* top, int32_t width, int32_t height,
            uint16_t* out) {
  for (int32_t y = 0; y < height; ++y, out += width) {
    const uint8_t* __restrict row = Row(top, layout, y);
    uint16_t* __restrict to = out;
    int32_t x = 0;
    // Four pixels from three 32-bit words: b0 g0 r0 b1 | g1 r1 b2 g2 | r2 b3 g3 r3.
    for (; x + 4 <= width; x += 4) {
      const uint8_t* p = row + 3 * static_cast<size_t>(x);
      uint32_t w[3];
      std::memcpy(&w[0], p, 4);
      std::memcpy(&w[1], p + 4, 4);
      std::memcpy(&w[2], p + 8, 4);
      to[x] = static_cast<uint16_t>((w[0] >> 8 & kRed565) | (w[0] >> 5 & kGreen565) |
                                    (w[0] >> 3 & kBlue565));
      to[x + 1] = static_cast<uint16_t>((w[1] & kRed565) | (w[1] << 3 & kGreen565) | (w[0] >> 27));
      to[x + 2] = static_cast<uint16_t>((w[2] << 8 & kRed565) | (w[1] >> 21 & kGreen565) |
                                        (w[1] >> 19 & kBlue565));
      to[x + 3] = static_cast<uint16_t>((w[2] >> 16 & kRed565) | (w[2] >> 13 & kGreen565) |
                                        (w[2] >> 11 & kBlue565));
    }
    for (; x < width; ++x) {
      const uint8_t* p = row + 3 * static_cast<size_t>(x);
      to[x] = Rgb565(p[2], p[1], p[0]);
    }
  }
}

// One channel: where it lies in the source pixel and how it becomes the
// target's bits.
class Channel {
 public:
  Channel(uint32_t mask, int target) {
    if (mask == 0) return;
    const int shift = std::countr_zero(mask);
    const int bits = std::bit_width(mask >> shift);
    if (bits >= target) {
      // The top `target` bits of the channel.
      narrow = false;
      take = shift + bits - target;
      keep = (1u << target) - 1;
      return;
    }
    // Too few bits: each value's bits repeated, looked up.
    take = shift;
    keep = (1u << bits) - 1;
    for (uint32_t value = 0; value <= keep; ++value) {
      uint32_t widened = 0;
      int filled = 0;
      for (; filled < target; filled += bits) widened = widened << bits | value;
      widen[value] = static_cast<uint8_t>(widened >> (filled - target));
    }
  }

  uint32_t Take(uint32_t pixel) const {
    const uint32_t value = pixel >> take & keep;
    return narrow ? widen[value] : value;
  }

 private:
  bool narrow = true;
  int take = 0;
  uint32_t keep = 0;  // a missing channel keeps nothing: 0
  uint8_t widen[32] = {};
};

template <size_t kBytes>
void MasksOf(const PixelLayout& layout, const uint8_t* top, int32_t width, int32_t height,
             uint16_t* out) {
  const Channel red(layout.redMask, 5), green(layout.greenMask, 6), blue(layout.blueMask, 5);
  for (int32_t y = 0; y < height; ++y, out += width) {
    const uint8_t* row = Row(top, layout, y);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t p = 0;
      std::memcpy(&p, row + static_cast<ptrdiff_t>(x) * layout.pixelStep, kBytes);
      out[x] = static_cast<uint16_t>(red.Take(p) << 11 | green.Take(p) << 5 | blue.Take(p));
    }
  }
}

void Masks(const PixelLayout& layout, const uint8_t* top, int32_t width, int32_t height,
           uint16_t* out) {
  // Never more than one pixel's bytes, so the last pixel of the memory is
  // read within it however the steps and the pixel size disagree.
  int bytes = std::clamp((layout.bitsPerPixel + 7) / 8, 0, 4);
  if (layout.pixelStep != 0) bytes = std::min(bytes, std::abs(layout.pixelStep));
  switch (bytes) {
    case 1: return MasksOf<1>(layout, top, width, height, out);
    case 2: return MasksOf<2>(layout, top, width, height, out);
    case 3: return MasksOf<3>(layout, top, width, height, out);
    case 4: return MasksOf<4>(layout, top, width, height, out);
    default: std::fill(out, out + static_cast<size_t>(width) * static_cast<size_t>(height), 0);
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
