// An encoder that keeps state from frame to frame, as a compression stream
// does: each frame goes out as its number (one byte, counting from 1 for
// every instance) followed by its Raw bytes. A viewer that shared an instance
// with another would see its numbers jump.
#pragma once

#include <memory>

#include "update/RawEncoder.h"

namespace quillora::test {

class NumberingEncoder final : public Encoder {
 public:
  static constexpr uint8_t kEncoding = 200;  // no encoding of the server's own

  // `failToMake`: NewInstance reports no memory.
  explicit NumberingEncoder(bool failToMake = false) : fail(failToMake) {}

  uint8_t Announced() const override { return kEncoding; }
  bool Shared() const override { return false; }
  std::unique_ptr<Encoder> NewInstance() const override {
    if (fail) return nullptr;
    return std::make_unique<NumberingEncoder>();
  }
  size_t MaxBytes(int width, int height, const PixelFormat& format) const override {
    return 1 + raw.MaxBytes(width, height, format);
  }
  std::optional<size_t> Encode(std::span<const uint16_t> frame, int width, int height,
                               const PixelFormat& format, EncodeScratch& scratch,
                               std::span<uint8_t> out) override {
    if (out.empty()) return std::nullopt;
    const auto size = raw.Encode(frame, width, height, format, scratch, out.subspan(1));
    if (!size) return std::nullopt;
    out[0] = ++frames;
    return 1 + *size;
  }
  int Frames() const { return frames; }

 private:
  RawEncoder raw;
  uint8_t frames = 0;
  bool fail;
};

}  // namespace quillora::test
