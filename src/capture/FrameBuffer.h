// A frame source: reads the device screen for one connection and says whether
// it changed since the frame it handed out last.
//
// Every source hands out the same frame form: width x height 16-bit 5-6-5
// pixels (red 15-11, green 10-5, blue 4-0), little-endian, top row first,
// rows packed.
//
// The frames handed out are shared between the sources of the process: every
// source reads the one screen, so a source that sees a change first looks at
// the newest frame any source copied, and takes that one when it is the
// screen still instead of a copy of its own. Each source brings one buffer to
// the common stock at Init and takes one away at destruction, so a grab
// never allocates.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Handles.h"

namespace quillora {

struct FrameSlot;

class FrameBuffer {
 public:
  FrameBuffer() = default;
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;
  virtual ~FrameBuffer();

  // Called once, right after construction; true when the source can capture
  // (which includes having the memory for its copy).
  virtual bool Init(platform::HWND window) = 0;

  // Brings the copy up to date and stores its address in `frame`; true when
  // the frame differs from the one this source handed out last time, or is
  // the first.
  // The frame stays valid until the next Grab or the source's destruction.
  virtual bool Grab(const uint16_t** frame);

  int Width() const { return width; }
  int Height() const { return height; }

 protected:
  // Makes `live` point at the current screen contents, packed 5-6-5 rows.
  virtual bool Refresh() = 0;
  // Called after the comparison and copy of a successful Refresh.
  virtual void EndRefresh() {}
  // Makes the copy, zero-filled, once the geometry is known: Init calls it
  // so that no Grab ever allocates. False when there is no memory for it.
  [[nodiscard]] bool AllocateCopy();

  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelStep = 0;
  int32_t rowStep = 0;
  int32_t bitsPerPixel = 0;
  const uint8_t* live = nullptr;

 private:
  size_t FrameBytes() const;
  // The frame handed out last, shared with the sources that hold the same.
  FrameSlot* held = nullptr;
  // Until the first successful refresh the copy is black, and the next
  // grab reports a change whatever the screen shows.
  bool captured = false;
};

}  // namespace quillora
