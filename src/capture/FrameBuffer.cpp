#include "capture/FrameBuffer.h"

#include <cstring>

namespace quillora {

size_t FrameBuffer::FrameBytes() const {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(uint16_t);
}

bool FrameBuffer::Grab(const uint16_t** frame) {
  bool changed = true;
  const size_t size = FrameBytes();
  if (Refresh()) {
    if (!copy_) {
      copy_.reset(new (std::nothrow) uint8_t[size]);
      if (copy_) std::memcpy(copy_.get(), live, size);
    } else if (std::memcmp(copy_.get(), live, size) == 0) {
      changed = false;
    } else {
      std::memcpy(copy_.get(), live, size);
    }
    EndRefresh();
  }
  if (!copy_) {
    // No frame was ever captured: hand out black rather than memory nobody wrote.
    copy_.reset(new (std::nothrow) uint8_t[size]());
  }
  *frame = reinterpret_cast<const uint16_t*>(copy_.get());
  return changed;
}

}  // namespace quillora
