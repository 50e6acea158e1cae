#include "update/TranslatePixels.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace quillora {

namespace {

constexpr int kMaxChannelBits = 8;  // the widened 8-bit channel of the rule
constexpr int kNoShift = 32;        // shifts from here on drop their channel

// Where each captured channel sits in a 5-6-5 pixel.
struct CapturedField {
  int width;  // bits the capture provides
  int top;    // one above its highest bit
};
constexpr CapturedField kRedField{5, 16};
constexpr CapturedField kGreenField{6, 11};
constexpr CapturedField kBlueField{5, 5};

// One channel's whole rule folded into a mask and a move: widening to 8 bits,
// cutting to the viewer's width and placing at the shift only ever keep the
// top bits of the captured field and move them as a block. The value is built
// in 32 bits; narrower pixels keep its low bits. At most one of left and
// right is non-zero.
struct ChannelMove {
  uint32_t mask = 0;
  int left = 0;
  int right = 0;
  bool InPlace() const { return left == 0 && right == 0; }
};

ChannelMove MoveFor(CapturedField field, uint16_t max, uint8_t shift) {
  constexpr int kWordBits = 32;
  const int bits = ChannelBits(max);
  ChannelMove move;
  if (bits == 0 || shift >= kNoShift) return move;
  // The field's top bit lands on bit (bits - 1 + shift) of the value.
  const int net = shift + bits - field.top;
  if (net >= kWordBits) return move;  // every bit falls out of the word
  // Channel bits beyond what the capture provides stay zero.
  const int kept = bits < field.width ? bits : field.width;
  move.mask = ((1u << kept) - 1) << (field.top - kept);
  if (net >= 0) {
    move.left = net;
  } else {
    move.right = -net;
  }
  return move;
}

struct Moves {
  ChannelMove red, green, blue;
  bool InPlace() const { return red.InPlace() && green.InPlace() && blue.InPlace(); }
  bool Up() const { return red.right == 0 && green.right == 0 && blue.right == 0; }
  uint32_t Masks() const { return red.mask | green.mask | blue.mask; }
};

Moves MovesFor(uint8_t redShift, uint8_t greenShift, uint8_t blueShift, uint16_t redMax, uint16_t greenMax,
               uint16_t blueMax) {
  return {MoveFor(kRedField, redMax, redShift), MoveFor(kGreenField, greenMax, greenShift),
          MoveFor(kBlueField, blueMax, blueShift)};
}

// kUp: the format moves every channel up, as all 8-bit-channel formats do, so
// the right shift is known to be 0 and left out; the compiler cannot see
// that from the counts, which arrive at run time.
template <bool kUp>
uint32_t Move(uint32_t p, const ChannelMove& m) {
  if constexpr (kUp) return (p & m.mask) << m.left;
  return ((p & m.mask) << m.left) >> m.right;
}

// Bits of a 32-bit value that lie in some channel's field as the viewer
// declares it (every bit its maximum spans), whether or not the translation
// fills them: a maximum of 5 or of 1023 must not get ones inside its field.
uint32_t CoveredBits(uint8_t redShift, uint8_t greenShift, uint8_t blueShift, uint16_t redMax,
                     uint16_t greenMax, uint16_t blueMax) {
  auto channel = [](uint16_t max, uint8_t shift) -> uint32_t {
    if (shift >= kNoShift) return 0;
    const uint64_t field = (uint64_t{1} << std::bit_width(max)) - 1;
    return static_cast<uint32_t>(field << shift);
  };
  return channel(redMax, redShift) | channel(greenMax, greenShift) | channel(blueMax, blueShift);
}

// The hot loops run over whole frames with loop-invariant masks and shift
// counts, which the compiler turns into vector code; on x86-64 it also builds
// an AVX2 copy, chosen at load time where the processor has it. Not under
// the sanitizers: the load-time chooser would run before their run-time has
// started.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define QUILLORA_NO_CLONES
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define QUILLORA_NO_CLONES
#endif
// Nor with clang (14), which cannot clone function templates and stops with
// an error; it builds the one portable copy.
#if defined(__clang__)
#define QUILLORA_NO_CLONES
#endif
#if defined(__x86_64__) && defined(__has_attribute) && !defined(QUILLORA_NO_CLONES)
#if __has_attribute(target_clones)
#define QUILLORA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef QUILLORA_VECTOR_CLONES
#define QUILLORA_VECTOR_CLONES
#endif

// Stored is the pixel that reaches the output: the low bits of the value.
template <typename Stored, bool kSwap, bool kUp = false>
QUILLORA_VECTOR_CLONES void TranslateRun(uint8_t* out, const uint16_t* in, size_t count, Moves m, uint32_t fill) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = in[i];
    auto v = static_cast<Stored>(fill | Move<kUp>(p, m.red) | Move<kUp>(p, m.green) | Move<kUp>(p, m.blue));
    if constexpr (kSwap && sizeof(Stored) == 2) v = __builtin_bswap16(v);
    if constexpr (kSwap && sizeof(Stored) == 4) v = __builtin_bswap32(v);
    std::memcpy(out + i * sizeof(Stored), &v, sizeof v);
  }
}

// Four-byte formats of three 8-bit channels, each in a byte of its own (the
// fourth byte gets the fill of ones), as depth-24 viewers ask for. The
// channels are widened the same for every such format; only the bytes they
// go to differ. Worked in the two 16-bit halves of the pixel, each from the
// 16-bit capture value: twice the pixels a vector holds that 32-bit lanes
// give. kRed, kGreen, kBlue: the byte of the written pixel, 0 the first.
template <int kRed, int kGreen, int kBlue>
QUILLORA_VECTOR_CLONES void BytesRun(uint8_t* out, const uint16_t* in, size_t count) {
  static_assert(kRed != kGreen && kGreen != kBlue && kRed != kBlue);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t p = in[i];
    const auto red = static_cast<uint16_t>(p >> 8 & 0xF8);
    const auto green = static_cast<uint16_t>(p >> 3 & 0xFC);
    const auto blue = static_cast<uint16_t>(p << 3 & 0xF8);
    auto byte = [&](int k) -> uint16_t {
      if (k == kRed) return red;
      if (k == kGreen) return green;
      if (k == kBlue) return blue;
      return 0xFF;
    };
    const auto low = static_cast<uint16_t>(byte(0) | byte(1) << 8);
    const auto high = static_cast<uint16_t>(byte(2) | byte(3) << 8);
    std::memcpy(out + i * 4, &low, sizeof low);
    std::memcpy(out + i * 4 + 2, &high, sizeof high);
  }
}

// The byte kernel for a four-byte format, if it has one.
using BytesKernel = void (*)(uint8_t* out, const uint16_t* in, size_t count);
BytesKernel BytesKernelFor(uint8_t redShift, uint8_t greenShift, uint8_t blueShift, uint16_t redMax,
                           uint16_t greenMax, uint16_t blueMax, bool bigEndian) {
  constexpr uint16_t kByte = 255;
  if (redMax != kByte || greenMax != kByte || blueMax != kByte) return nullptr;
  // Byte k of the value is byte k of a little-endian pixel, byte 3 - k of a
  // big-endian one.
  auto at = [&](uint8_t shift) { return bigEndian ? 3 - shift / 8 : shift / 8; };
  const int r = at(redShift), g = at(greenShift), b = at(blueShift);
  if (r == 2 && g == 1 && b == 0) return BytesRun<2, 1, 0>;
  if (r == 0 && g == 1 && b == 2) return BytesRun<0, 1, 2>;
  if (r == 1 && g == 2 && b == 3) return BytesRun<1, 2, 3>;
  if (r == 3 && g == 2 && b == 1) return BytesRun<3, 2, 1>;
  return nullptr;
}

// Two-byte formats whose channels sit where the capture has them (RGB565, or
// the server's own format) only clear the bits they drop.
QUILLORA_VECTOR_CLONES void MaskRun(uint8_t* out, const uint16_t* in, size_t count, uint16_t mask) {
  for (size_t i = 0; i < count; ++i) {
    const auto v = static_cast<uint16_t>(in[i] & mask);
    std::memcpy(out + i * sizeof v, &v, sizeof v);
  }
}

// The input is little-endian 5-6-5 in host order, and little-endian output
// is copied out in host order: both hold only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "pixel byte orders are written for little-endian hosts");

}  // namespace

int ChannelBits(uint16_t max) {
  // max + 1 in a wider type: 65535 must not wrap to 0.
  const unsigned values = static_cast<unsigned>(max) + 1;
  const int bits = std::bit_width(values) - 1;
  return bits < kMaxChannelBits ? bits : kMaxChannelBits;
}

bool CanTranslate(int bitsPerPixel) { return bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 32; }

bool TranslationIsCopy(const PixelFormat& format) {
  if (format.bitsPerPixel != 16 || format.bigEndian != 0) return false;
  const Moves m = MovesFor(format.redShift, format.greenShift, format.blueShift, format.redMax,
                           format.greenMax, format.blueMax);
  return m.InPlace() && m.Masks() == 0xFFFF;
}

PixelTranslator::Plan PixelTranslator::PlanFor(int bytesPerPixel, uint8_t redShift, uint8_t greenShift,
                                               uint8_t blueShift, uint16_t redMax, uint16_t greenMax,
                                               uint16_t blueMax, bool bigEndian) {
  Plan plan;
  if (!CanTranslate(bytesPerPixel * 8)) return plan;
  const Moves m = MovesFor(redShift, greenShift, blueShift, redMax, greenMax, blueMax);
  plan.masks = {m.red.mask, m.green.mask, m.blue.mask};
  plan.left = {m.red.left, m.green.left, m.blue.left};
  plan.right = {m.red.right, m.green.right, m.blue.right};
  if (bytesPerPixel == 1) {
    plan.loop = Loop::kNarrow8;
  } else if (bytesPerPixel == 2) {
    // Two-byte pixels follow the viewer's flag as four-byte ones do; the
    // fast paths below are for the little-endian formats, the usual ones.
    constexpr uint16_t kAllBits = 0xFFFF;
    if (bigEndian) {
      plan.loop = Loop::kSwapped16;
    } else if (!m.InPlace()) {
      plan.loop = Loop::kWide16;
    } else if (m.Masks() == kAllBits) {
      plan.loop = Loop::kCopy16;
    } else {
      plan.loop = Loop::kMasked16;
      plan.keptBits = static_cast<uint16_t>(m.Masks());
    }
  } else {
    plan.fill = ~CoveredBits(redShift, greenShift, blueShift, redMax, greenMax, blueMax);
    const bool byteAligned = redShift % 8 == 0 && greenShift % 8 == 0 && blueShift % 8 == 0 &&
                             redShift < kNoShift && greenShift < kNoShift && blueShift < kNoShift;
    plan.bytesLoop = byteAligned
                         ? BytesKernelFor(redShift, greenShift, blueShift, redMax, greenMax, blueMax, bigEndian)
                         : nullptr;
    if (plan.bytesLoop) {
      plan.loop = Loop::kBytes32;
    } else if (bigEndian) {
      plan.loop = m.Up() ? Loop::kSwapped32Up : Loop::kSwapped32;
    } else {
      plan.loop = m.Up() ? Loop::kWide32Up : Loop::kWide32;
    }
  }
  return plan;
}

void PixelTranslator::RunPlan(const Plan& plan, uint8_t* out, const uint16_t* in, size_t n) {
  const Moves m{{plan.masks[0], plan.left[0], plan.right[0]},
                {plan.masks[1], plan.left[1], plan.right[1]},
                {plan.masks[2], plan.left[2], plan.right[2]}};
  switch (plan.loop) {
    case Loop::kNone: return;
    case Loop::kNarrow8: return TranslateRun<uint8_t, false>(out, in, n, m, 0);
    case Loop::kWide16: return TranslateRun<uint16_t, false>(out, in, n, m, 0);
    case Loop::kSwapped16: return TranslateRun<uint16_t, true>(out, in, n, m, 0);
    case Loop::kCopy16: std::memcpy(out, in, n * sizeof(uint16_t)); return;
    case Loop::kMasked16: return MaskRun(out, in, n, plan.keptBits);
    case Loop::kBytes32: return plan.bytesLoop(out, in, n);
    case Loop::kWide32: return TranslateRun<uint32_t, false>(out, in, n, m, plan.fill);
    case Loop::kWide32Up: return TranslateRun<uint32_t, false, true>(out, in, n, m, plan.fill);
    case Loop::kSwapped32: return TranslateRun<uint32_t, true>(out, in, n, m, plan.fill);
    case Loop::kSwapped32Up: return TranslateRun<uint32_t, true, true>(out, in, n, m, plan.fill);
  }
}

int TranslatePixels(uint8_t* out, const uint16_t* in, int bytesPerPixel, int count, uint8_t redShift,
                    uint8_t greenShift, uint8_t blueShift, uint16_t redMax, uint16_t greenMax,
                    uint16_t blueMax, bool bigEndian) {
  if (!CanTranslate(bytesPerPixel * 8)) return 0;
  if (count <= 0) return 1;
  const PixelTranslator::Plan plan = PixelTranslator::PlanFor(bytesPerPixel, redShift, greenShift, blueShift,
                                                              redMax, greenMax, blueMax, bigEndian);
  PixelTranslator::RunPlan(plan, out, in, static_cast<size_t>(count));
  return 1;
}

PixelTranslator::PixelTranslator(const PixelFormat& format)
    : plan(PlanFor(format.BytesPerPixel(), format.redShift, format.greenShift, format.blueShift, format.redMax,
                   format.greenMax, format.blueMax, format.bigEndian != 0)),
      bytesPerPixel(format.BytesPerPixel()) {
  if (!Valid()) return;
  // The value of every low byte and every high byte, through the format's
  // own loop.
  constexpr size_t kByteValues = 256;
  std::array<uint16_t, kByteValues> low{}, high{};
  for (size_t i = 0; i < kByteValues; ++i) {
    low[i] = static_cast<uint16_t>(i);
    high[i] = static_cast<uint16_t>(i << 8);
  }
  const auto b = static_cast<size_t>(bytesPerPixel);
  std::array<uint8_t, kByteValues * sizeof(uint32_t)> bytes{};
  auto fillTable = [&](const std::array<uint16_t, kByteValues>& in, std::array<uint32_t, kByteValues>& table) {
    RunPlan(plan, bytes.data(), in.data(), kByteValues);
    for (size_t i = 0; i < kByteValues; ++i) {
      uint32_t value = 0;
      std::memcpy(&value, &bytes[i * b], b);
      table[i] = value;
    }
  };
  fillTable(low, lowByte);
  fillTable(high, highByte);
  // Each captured bit's own bits in the output, without the fill that the
  // value 0 has: apart when they are single, different bits.
  const uint32_t zero = lowByte[0];
  uint32_t seen = 0;
  int total = 0;
  for (int bit = 0; bit < 16; ++bit) {
    const uint32_t own = One(static_cast<uint16_t>(1u << bit)) & ~zero;
    seen |= own;
    total += std::popcount(own);
  }
  keepsApart = total == 16 && std::popcount(seen) == 16;
}

void PixelTranslator::Run(uint8_t* out, const uint16_t* in, size_t count) const { RunPlan(plan, out, in, count); }

int TranslatePixels(std::span<uint8_t> out, std::span<const uint16_t> in, const PixelFormat& format) {
  const int bytesPerPixel = format.BytesPerPixel();
  if (!CanTranslate(format.bitsPerPixel) || in.size() > static_cast<size_t>(INT32_MAX) ||
      out.size() / static_cast<size_t>(bytesPerPixel) < in.size()) {
    return 0;
  }
  return TranslatePixels(out.data(), in.data(), bytesPerPixel, static_cast<int>(in.size()), format.redShift,
                         format.greenShift, format.blueShift, format.redMax, format.greenMax, format.blueMax,
                         format.bigEndian != 0);
}

}  // namespace quillora
