#include "update/RawEncoder.h"

#include "update/TranslatePixels.h"

namespace quillora {

size_t RawEncoder::MaxBytes(int width, int height, const PixelFormat& format) const {
  if (width <= 0 || height <= 0 || !CanTranslate(format.bitsPerPixel)) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(height) *
         static_cast<size_t>(format.BytesPerPixel());
}

std::optional<size_t> RawEncoder::Encode(std::span<const uint16_t> frame, int width, int height,
                                         const PixelFormat& format, EncodeScratch&,
                                         std::span<uint8_t> out) {
  const std::optional<size_t> pixels = FramePixels(frame, width, height);
  if (!pixels || !CanTranslate(format.bitsPerPixel)) return std::nullopt;
  const size_t bytes = *pixels * static_cast<size_t>(format.BytesPerPixel());
  if (out.size() < bytes) return std::nullopt;
  TranslatePixels(out.first(bytes), frame.first(*pixels), format);
  return bytes;
}

}  // namespace quillora
