#include "capture/FrameBuffer.h"

#include <cstring>
#include <new>

namespace quillora {

size_t FrameBuffer::FrameBytes() const {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(uint16_t);
}

bool FrameBuffer::AllocateCopy() {
  const size_t size = FrameBytes();
  if (size == 0) return false;
  // Zero-filled: a grab before any frame was captured hands out black rather
  // than memory nobody wrote.
  copy.reset(new (std::nothrow) uint8_t[size]());
  captured = false;
  return copy != nullptr;
}

bool FrameBuffer::Grab(const uint16_t** frame) {
  bool changed = true;
  if (copy && Refresh()) {
    const size_t size = FrameBytes();
    if (!captured) {
      std::memcpy(copy.get(), live, size);
      captured = true;
    } else if (std::memcmp(copy.get(), live, size) == 0) {
      changed = false;
    } else {
      std::memcpy(copy.get(), live, size);
    }
    EndRefresh();
  }
  *frame = reinterpret_cast<const uint16_t*>(copy.get());
  return changed;
}

}  // namespace quillora
