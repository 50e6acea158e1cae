// libvncserver's Hextile encoder over one of our captured frames, for the
// side-by-side rows: a screen of its own whose frame buffer is the 5-6-5
// frame, and one client of it in a viewer's pixel format. libvncserver
// encodes into the client's update buffer and writes it out whenever the
// buffer fills; the client's socket is made /dev/null, so each of those
// writes is a system call that copies nothing, and no peer has to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "update/PixelFormat.h"

struct _rfbScreenInfo;
struct _rfbClientRec;

namespace quillora::bench {

class LibVncHextile {
 public:
  // `frame` (width x height 5-6-5 pixels, packed) must outlive this.
  LibVncHextile(std::span<const uint16_t> frame, int width, int height, const PixelFormat& format);
  ~LibVncHextile();
  LibVncHextile(const LibVncHextile&) = delete;
  LibVncHextile& operator=(const LibVncHextile&) = delete;

  // False when libvncserver refused the screen, the client or the format.
  bool Ok() const { return client != nullptr; }

  // One whole-frame Hextile rectangle, its header included, written out to
  // the end. False when libvncserver gave up.
  bool Encode();

  // Points the screen at another frame of the same size, which must
  // outlive this too.
  void Show(std::span<const uint16_t> frame);

  // The bytes one Encode writes (header included), counted once into a
  // temporary file; 0 when that failed.
  size_t CountBytes();

 private:
  _rfbScreenInfo* screen = nullptr;
  _rfbClientRec* client = nullptr;
  int width, height;
};

}  // namespace quillora::bench
