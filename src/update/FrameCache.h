// Encoded updates shared by the viewers of one update pass.
//
// Viewers that use the same pixel format and shared encoder and grabbed the
// same frame get one translated and encoded copy of it, not one each; the
// buffers behind those copies are kept and reused pass after pass instead of
// being allocated for every update. An encoder that keeps state for one
// connection encodes for that connection alone.
//
// Threads: a cache is used by the one thread that runs the passes. The
// updates it hands out are immutable and may be read and released on any
// thread; a released update's buffer goes back to the cache for reuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "update/Encoder.h"
#include "update/PixelFormat.h"
#include "update/UpdateRects.h"

namespace quillora {

class BufferPool;

// One frame's pixel data, encoded for one pixel format and encoding, with
// what its rectangle header announces: one rectangle of the whole frame, or
// several of its changed parts.
class EncodedUpdate {
 public:
  // The first rectangle's pixel data; for an update of several rectangles,
  // each further one's 12-byte header and pixel data follow, as they go on
  // the wire after the first's.
  std::span<const uint8_t> Bytes() const { return bytes; }
  // The first rectangle.
  int X() const { return x; }
  int Y() const { return y; }
  int Width() const { return width; }
  int Height() const { return height; }
  int Rectangles() const { return rectangles; }
  // The encoder's number: 5 for Hextile; 0 for Raw, which also serves any
  // encoding number without an encoder.
  uint8_t AnnouncedEncoding() const { return announcedEncoding; }

 private:
  friend class FrameCache;
  std::span<const uint8_t> bytes;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int rectangles = 1;
  uint8_t announcedEncoding = 0;
};

class FrameCache {
 public:
  FrameCache();
  FrameCache(const FrameCache&) = delete;
  FrameCache& operator=(const FrameCache&) = delete;
  ~FrameCache();

  // Starts a pass: frames handed to Encode before are never compared again
  // (their owners may have grabbed anew or gone since). `viewers`: how many
  // may ask in this pass, each with a frame of its own when the screen
  // changes between their grabs; room for that many is made now.
  void BeginPass(size_t viewers = 0);

  // The encoded form of `frame` (width x height 5-6-5 pixels) in `format`
  // by `encoder`. For a shared encoder, translates and encodes only when no
  // update of this pass has the same encoder, format, size and frame bytes;
  // `frame` must stay unchanged until the next BeginPass. An encoder that is
  // not shared encodes every time and its update is never handed to anyone
  // else. Null when the pixel size cannot be translated, the frame is smaller
  // than its size says, or memory ran out.
  std::shared_ptr<const EncodedUpdate> Encode(std::span<const uint16_t> frame, int width,
                                              int height, const PixelFormat& format,
                                              Encoder& encoder);
  // The same for the parts `rects` of the frame (tile-aligned, inside it, at
  // most kMaxUpdateRects), each a rectangle of the update, all by `encoder`;
  // shared like a whole frame when the rectangles are the same too, so they
  // too must stay unchanged until the next BeginPass. No rectangles, or one
  // of the whole frame, is the whole frame.
  std::shared_ptr<const EncodedUpdate> Encode(std::span<const uint16_t> frame, int width,
                                              int height, std::span<const UpdateRect> rects,
                                              const PixelFormat& format, Encoder& encoder);
  // The same with the standard encoder of an encoding number.
  std::shared_ptr<const EncodedUpdate> Encode(std::span<const uint16_t> frame, int width,
                                              int height, const PixelFormat& format,
                                              uint8_t encoding);

  // For tests and benchmarks: frames translated and encoded, and buffers
  // allocated, since the cache was made.
  size_t EncodeCount() const { return encodeCount; }
  size_t AllocationCount() const;

 private:
  struct Entry {
    PixelFormat format;
    const Encoder* encoder;
    int width;
    int height;
    std::span<const uint16_t> frame;
    std::span<const UpdateRect> rects;  // empty: the whole frame
    std::shared_ptr<const EncodedUpdate> update;
  };

  // Encodes each of `rects` (the whole frame when empty) into `out` as the
  // update's bytes; nothing when an encode failed.
  std::optional<size_t> EncodeRects(std::span<const uint16_t> frame, int width,
                                    std::span<const UpdateRect> rects, const PixelFormat& format,
                                    Encoder& encoder, int height, std::span<uint8_t> out);

  std::shared_ptr<BufferPool> pool;
  std::vector<Entry> entries;  // this pass's
  // The encoders' working memory: Hextile translates into it one row of
  // tiles at a time, each needed only while it is encoded.
  EncodeScratch scratch;
  // A changed rectangle's pixels, packed for the encoder.
  std::unique_ptr<uint16_t[]> part;
  size_t partCapacity = 0;
  size_t encodeCount = 0;
};

}  // namespace quillora
