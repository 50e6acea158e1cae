// The Raw and Hextile encoders: one translated frame becomes the pixel data of
// a single full-screen rectangle (RFC 6143, 7.7.1 and 7.7.4).
//
// Hextile pixel values (background, foreground, subrectangle colours) take
// B bytes each, copied as they stand in the translated frame, so they keep
// its byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quillora {

// Bytes the Hextile form of a width x height frame can take at most, counting
// the worst case of every tile, edge tiles included, and what the encoder
// writes before a tile falls back to raw.
size_t HextileBufferSize(int width, int height, int bytesPerPixel);

// Raw: the translated frame itself is the encoded data. Points *result at it
// and returns width x height x bytesPerPixel. Nothing is copied.
size_t EncodeRaw(const uint8_t* translated, int width, int height, int bytesPerPixel,
                 const uint8_t** result);

// Hextile for 1-, 2- and 4-byte pixels. `out` must hold
// HextileBufferSize(width, height, B) bytes; returns the bytes written.
size_t EncodeHextile8(const uint8_t* frame, int width, int height, uint8_t* out);
size_t EncodeHextile16(const uint8_t* frame, int width, int height, uint8_t* out);
size_t EncodeHextile32(const uint8_t* frame, int width, int height, uint8_t* out);

// One update's encoded pixel data and the encoding number its rectangle
// header announces. A Raw result views the translated frame, which must
// outlive it; a Hextile result owns its buffer.
class EncodedFrame {
 public:
  EncodedFrame() = default;  // invalid: nothing was encoded
  static EncodedFrame View(std::span<const uint8_t> bytes, uint8_t encoding);
  static EncodedFrame Own(std::unique_ptr<uint8_t[]> buffer, size_t size, uint8_t encoding);

  // False when nothing could be encoded (a pixel size no encoder serves, a
  // frame smaller than its dimensions say, or no memory): send nothing then.
  bool Valid() const { return valid_; }
  std::span<const uint8_t> Bytes() const { return bytes_; }
  uint8_t AnnouncedEncoding() const { return encoding_; }

 private:
  std::unique_ptr<uint8_t[]> owned_;
  std::span<const uint8_t> bytes_;
  uint8_t encoding_ = 0;
  bool valid_ = false;
};

// Encodes one translated frame of width x height pixels of bytesPerPixel
// bytes (1, 2 or 4) with the connection's encoding byte: 5 is Hextile, 0 and
// any number without an encoder are served as Raw and announced as 0.
EncodedFrame EncodeFrame(uint8_t encoding, std::span<const uint8_t> translated, int bytesPerPixel, int width,
                         int height);

}  // namespace quillora
