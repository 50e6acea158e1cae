// What every encoder offers: one captured frame, in a viewer's pixel format,
// becomes the pixel data of one full-screen rectangle.
//
// The interface is called once per frame; an encoder keeps its own inner
// loops (translation, tiles) free of virtual calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "update/PixelFormat.h"

namespace quillora {

// Working memory an encoder may use during one Encode. Its owner keeps it
// from frame to frame, so that a frame the size of the last allocates nothing.
class EncodeScratch {
 public:
  // At least `size` bytes, contents unspecified; empty when memory ran out.
  std::span<uint8_t> Take(size_t size);

 private:
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;
};

// The pixels of a width x height frame; nothing for a negative size or a
// frame shorter than its size says.
std::optional<size_t> FramePixels(std::span<const uint16_t> frame, int width, int height);

class Encoder {
 public:
  Encoder() = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  virtual ~Encoder() = default;

  // The encoding number the rectangle header carries.
  virtual uint8_t Announced() const = 0;

  // True when the bytes depend on nothing but the frame, its size and the
  // format: one encode then serves every viewer who asks for the same. An
  // encoder that carries state from one frame of a connection to the next
  // (a compression stream the viewer's decoder follows) is not shared; each
  // connection gets an instance of its own from NewInstance.
  virtual bool Shared() const = 0;

  // A fresh instance for one connection of an encoder that is not shared;
  // null for a shared one, and when memory ran out.
  virtual std::unique_ptr<Encoder> NewInstance() const { return nullptr; }

  // Bytes Encode may write for a width x height frame in `format`.
  virtual size_t MaxBytes(int width, int height, const PixelFormat& format) const = 0;

  // Encodes `frame` (width x height 5-6-5 pixels, packed) in `format` into
  // `out`, which must hold MaxBytes bytes; returns the bytes written. Nothing
  // when the pixel size cannot be served, `frame` or `out` is too short, or
  // memory ran out: send nothing then.
  virtual std::optional<size_t> Encode(std::span<const uint16_t> frame, int width, int height,
                                       const PixelFormat& format, EncodeScratch& scratch,
                                       std::span<uint8_t> out) = 0;
};

}  // namespace quillora
