// The Hextile encoder (RFC 6143, 7.7.4): a translated frame cut into 16 x 16
// tiles, each as one colour, two colours with subrectangles, coloured
// subrectangles, or raw.
//
// Pixel values (background, foreground, subrectangle colours) take B bytes
// each, copied as they stand in the translated frame, so they keep its byte
// order, whichever order the viewer asked for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillora {

// Bytes the Hextile form of a width x height frame can take at most, counting
// the worst case of every tile, edge tiles included, and what the encoder
// writes before a tile falls back to raw.
size_t HextileBufferSize(int width, int height, int bytesPerPixel);

// Hextile for 1-, 2- and 4-byte pixels. `out` must hold
// HextileBufferSize(width, height, B) bytes; returns the bytes written.
size_t EncodeHextile8(const uint8_t* frame, int width, int height, uint8_t* out);
size_t EncodeHextile16(const uint8_t* frame, int width, int height, uint8_t* out);
size_t EncodeHextile32(const uint8_t* frame, int width, int height, uint8_t* out);

// The encoder for B-byte pixels; none for a size Hextile is not built for.
using HextileEncoder = size_t (*)(const uint8_t* frame, int width, int height, uint8_t* out);
HextileEncoder HextileFor(int bytesPerPixel);

}  // namespace quillora
