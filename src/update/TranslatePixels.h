// Translation of a captured 5-6-5 frame into a viewer's true-colour format.
//
// Each channel keeps its top bits (no rounding, no dithering) and is placed at
// the viewer's shift. A channel wider than the capture gets zeros below the
// captured bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "update/PixelFormat.h"

namespace quillora {

// Bits a channel gets in the output: floor(log2(max + 1)). A maximum of 255
// or more counts as 8 bits, the most the capture can fill.
int ChannelBits(uint16_t max);

// True for the pixel sizes the translation writes: 8, 16 and 32 bits.
bool CanTranslate(int bitsPerPixel);

// True when translating into `format` copies the 5-6-5 values as they are
// (16 bits, little-endian, every channel where the capture has it and as
// wide): the captured frame can then be read as the translated one.
bool TranslationIsCopy(const PixelFormat& format);

// Writes count pixels of bytesPerPixel bytes each to out, translated from the
// count 5-6-5 pixels at in (native little-endian 16-bit values).
// - 1 byte: the low 8 bits of the value.
// - 2 bytes: the low 16 bits in the order bigEndian asks for.
// - 4 bytes: the 32-bit value in the order bigEndian asks for, with every bit
//   that no channel's field covers (the bits its maximum spans at its shift)
//   set to 1: depth-24 formats get 0xFF in the unused byte, which some
//   viewers need.
// A shift of 32 or more drops its channel. Returns 1; returns 0 and writes
// nothing for any other pixel size.
int TranslatePixels(uint8_t* out, const uint16_t* in, int bytesPerPixel, int count,
                    uint8_t redShift, uint8_t greenShift, uint8_t blueShift, uint16_t redMax,
                    uint16_t greenMax, uint16_t blueMax, bool bigEndian = false);

// Translation into one format with its choices made once, for many short
// runs (the rows of a tile) and single colours; the bytes TranslatePixels
// writes.
class PixelTranslator {
 public:
  // Valid() is false for a pixel size TranslatePixels refuses.
  explicit PixelTranslator(const PixelFormat& format);
  bool Valid() const { return plan.loop != Loop::kNone; }
  int BytesPerPixel() const { return bytesPerPixel; }

  // True when distinct captured values stay distinct in the format: every
  // captured bit lands on a bit of its own inside the pixel. Only then do
  // the tests of which pixels are equal give the same answers before and
  // after translation.
  bool KeepsColoursApart() const { return keepsApart; }

  // count pixels from `in` to `out`, as TranslatePixels writes them.
  void Run(uint8_t* out, const uint16_t* in, size_t count) const;

  // One pixel: its bytes as they go out, the first in the low byte. Every
  // rule of the translation moves each captured bit on its own, or drops
  // it, and sets the same fill bits, so the value is that of its low byte
  // ORed with that of its high byte.
  uint32_t One(uint16_t pixel) const { return lowByte[pixel & 0xFF] | highByte[pixel >> 8]; }

 private:
  // The loop TranslatePixels picks for a format, with what it needs besides
  // the pixels: each channel's mask and move (red, green, blue), the fill of
  // ones, the mask of a two-byte format whose channels stay in place, the
  // byte loop of a four-byte format of whole-byte channels.
  enum class Loop : uint8_t {
    kNone, kNarrow8, kWide16, kSwapped16, kCopy16, kMasked16, kBytes32, kWide32, kWide32Up, kSwapped32, kSwapped32Up
  };
  struct Plan {
    Loop loop = Loop::kNone;
    std::array<uint32_t, 3> masks{};
    std::array<int, 3> left{}, right{};
    uint32_t fill = 0;
    uint16_t keptBits = 0;
    void (*bytesLoop)(uint8_t* out, const uint16_t* in, size_t count) = nullptr;
  };
  static Plan PlanFor(int bytesPerPixel, uint8_t redShift, uint8_t greenShift, uint8_t blueShift, uint16_t redMax,
                      uint16_t greenMax, uint16_t blueMax, bool bigEndian);
  static void RunPlan(const Plan& plan, uint8_t* out, const uint16_t* in, size_t count);
  friend int TranslatePixels(uint8_t*, const uint16_t*, int, int, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t,
                             uint16_t, bool);

  Plan plan;
  int bytesPerPixel = 0;
  bool keepsApart = false;
  std::array<uint32_t, 256> lowByte{}, highByte{};
};

// The same for a whole frame in `format`: out must hold in.size() pixels of
// format.BytesPerPixel() bytes. Returns 0 and writes nothing when it does not,
// or when the pixel size cannot be translated.
int TranslatePixels(std::span<uint8_t> out, std::span<const uint16_t> in, const PixelFormat& format);

}  // namespace quillora
