// Translation of a captured 5-6-5 frame into a viewer's true-colour format.
//
// Each channel keeps its top bits (no rounding, no dithering) and is placed at
// the viewer's shift. A channel wider than the capture gets zeros below the
// captured bits.
#pragma once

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

// The same for a whole frame in `format`: out must hold in.size() pixels of
// format.BytesPerPixel() bytes. Returns 0 and writes nothing when it does not,
// or when the pixel size cannot be translated.
int TranslatePixels(std::span<uint8_t> out, std::span<const uint16_t> in, const PixelFormat& format);

}  // namespace quillora
