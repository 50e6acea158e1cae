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
#include <span>

#include "update/Encoder.h"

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

// Hextile one row of tiles at a time, for a frame translated a row of tiles
// at a time: the translated rows are encoded while they are still in the
// cache, where a whole translated frame of a large screen would not fit. The
// colours each tile leaves for the next carry over from row to row, so the
// bytes are those of the whole-frame encoders. One encoder per frame.
class HextileRowEncoder {
 public:
  // For 1-, 2- or 4-byte pixels; Valid() is false for any other size. The
  // whole frame's size chooses how the search grows its rectangles (the
  // bytes are the same either way).
  explicit HextileRowEncoder(int bytesPerPixel, int frameWidth = 0, int frameHeight = 0);
  bool Valid() const { return pixelBytes == 1 || pixelBytes == 2 || pixelBytes == 4; }

  // The next row of tiles, top first: `height` rows (16, fewer for a frame's
  // last; more write nothing) of `width` pixels, packed, at `rows`, of which `readable` bytes may
  // be read (at least the rows themselves; 17 pixels more spare a copy of the
  // last tile). `out` must hold HextileBufferSize(width, height, B) bytes;
  // returns the bytes written.
  size_t Encode(const uint8_t* rows, size_t readable, int width, int height, uint8_t* out);

 private:
  int pixelBytes;
  uint32_t background = 0;
  uint32_t foreground = 0;
  bool backgroundValid = false;
  bool foregroundValid = false;
  bool loopGrowth;
};

// The whole-frame encoder for B-byte pixels; none for a size Hextile is not
// built for.
using HextileFrameEncoder = size_t (*)(const uint8_t* frame, int width, int height, uint8_t* out);
HextileFrameEncoder HextileFor(int bytesPerPixel);

// Scratch bytes TranslateAndEncodeHextile needs for frames `width` pixels
// wide in `format`: one row of tiles, translated, and the read past its end.
size_t HextileScratchSize(int width, const PixelFormat& format);

// The two ways to the same bytes, for a format that is not the capture's own:
// - kChosen: where the format keeps distinct colours distinct (every 16- or
//   32-bit format whose channels are at least as wide as the capture's and
//   do not overlap: 5-6-5 in either order, 8-8-8), the tiles are analysed
//   on the captured pixels and only the colours written, and the rows of
//   raw tiles, are translated; any other format is translated first, as
//   kTranslatedFirst does;
// - kTranslatedFirst: each row of tiles is translated, then encoded.
enum class HextilePath { kChosen, kTranslatedFirst };

// The Hextile form of a captured frame (width x height 5-6-5 pixels) in
// `format`: the bytes of TranslatePixels followed by the encoder, made a row
// of tiles at a time in `scratch` (HextileScratchSize bytes), so that neither
// the translated frame nor its memory is ever whole. A format that is the
// capture's own is encoded straight from `frame`. `out` must hold
// HextileBufferSize(width, height, B) bytes; returns the bytes written, 0
// when the pixel size cannot be served or `frame` or `scratch` is too short.
size_t TranslateAndEncodeHextile(std::span<const uint16_t> frame, int width, int height,
                                 const PixelFormat& format, std::span<uint8_t> scratch,
                                 uint8_t* out, HextilePath path = HextilePath::kChosen);

// Hextile behind the encoder interface: TranslateAndEncodeHextile, its
// scratch taken from the caller's.
class HextileEncoder final : public Encoder {
 public:
  uint8_t Announced() const override { return kEncodingHextile; }
  bool Shared() const override { return true; }
  size_t MaxBytes(int width, int height, const PixelFormat& format) const override;
  std::optional<size_t> Encode(std::span<const uint16_t> frame, int width, int height,
                               const PixelFormat& format, EncodeScratch& scratch,
                               std::span<uint8_t> out) override;
};

}  // namespace quillora
