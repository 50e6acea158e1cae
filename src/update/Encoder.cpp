#include "update/Encoder.h"

#include <new>

namespace quillora {

std::span<uint8_t> EncodeScratch::Take(size_t size) {
  if (capacity < size) {
    bytes.reset(new (std::nothrow) uint8_t[size]);
    capacity = bytes ? size : 0;
    if (!bytes) return {};
  }
  return {bytes.get(), size};
}

std::optional<size_t> FramePixels(std::span<const uint16_t> frame, int width, int height) {
  if (width < 0 || height < 0) return std::nullopt;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (frame.size() < pixels) return std::nullopt;
  return pixels;
}

}  // namespace quillora
