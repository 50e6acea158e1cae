// The Raw encoder (RFC 6143, 7.7.1): the translated frame as it stands.
#pragma once

#include "update/Encoder.h"

namespace quillora {

// Translates straight into the output: the translated frame is the pixel
// data, so nothing is copied after it.
class RawEncoder final : public Encoder {
 public:
  uint8_t Announced() const override { return kEncodingRaw; }
  bool Shared() const override { return true; }
  size_t MaxBytes(int width, int height, const PixelFormat& format) const override;
  std::optional<size_t> Encode(std::span<const uint16_t> frame, int width, int height,
                               const PixelFormat& format, EncodeScratch& scratch,
                               std::span<uint8_t> out) override;
};

}  // namespace quillora
