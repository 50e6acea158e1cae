// The encoders of one update: a translated frame becomes the pixel data of a
// single full-screen rectangle, Raw or Hextile as the connection's encoding
// byte says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "update/HextileEncoder.h"
#include "update/PixelFormat.h"
#include "update/RawEncoder.h"

namespace quillora {

// One update's encoded pixel data and the encoding number its rectangle
// header announces. A Raw result views the translated frame, which must
// outlive it; a Hextile result owns its buffer.
class EncodedFrame {
 public:
  EncodedFrame() = default;  // invalid: nothing was encoded
  static EncodedFrame View(std::span<const uint8_t> view, uint8_t announced);
  static EncodedFrame Own(std::unique_ptr<uint8_t[]> buffer, size_t size, uint8_t announced);

  // False when nothing could be encoded (a pixel size no encoder serves, a
  // frame smaller than its dimensions say, or no memory): send nothing then.
  bool Valid() const { return valid; }
  std::span<const uint8_t> Bytes() const { return bytes; }
  uint8_t AnnouncedEncoding() const { return encoding; }

 private:
  std::unique_ptr<uint8_t[]> owned;
  std::span<const uint8_t> bytes;
  uint8_t encoding = 0;
  bool valid = false;
};

// Encodes one translated frame of width x height pixels of bytesPerPixel
// bytes (1, 2 or 4) with the connection's encoding byte: 5 is Hextile, 0 and
// any number without an encoder are served as Raw and announced as 0.
EncodedFrame EncodeFrame(uint8_t encoding, std::span<const uint8_t> translated, int bytesPerPixel, int width,
                         int height);

// Scratch bytes TranslateAndEncodeHextile needs for frames `width` pixels
// wide in `format`: one row of tiles, translated, and the read past its end.
size_t HextileScratchSize(int width, const PixelFormat& format);

// The Hextile form of a captured frame (width x height 5-6-5 pixels) in
// `format`: the bytes of TranslatePixels followed by the encoder, made a row
// of tiles at a time in `scratch` (HextileScratchSize bytes), so that neither
// the translated frame nor its memory is ever whole. A format that is the
// capture's own is encoded straight from `frame`. `out` must hold
// HextileBufferSize(width, height, B) bytes; returns the bytes written, 0
// when the pixel size cannot be served or `frame` or `scratch` is too short.
size_t TranslateAndEncodeHextile(std::span<const uint16_t> frame, int width, int height,
                                 const PixelFormat& format, std::span<uint8_t> scratch,
                                 uint8_t* out);

}  // namespace quillora
