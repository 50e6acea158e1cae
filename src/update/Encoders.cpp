#include "update/Encoders.h"

#include <new>
#include <utility>

#include "update/PixelFormat.h"

namespace quillora {

EncodedFrame EncodedFrame::View(std::span<const uint8_t> view, uint8_t announced) {
  EncodedFrame frame;
  frame.bytes = view;
  frame.encoding = announced;
  frame.valid = true;
  return frame;
}

EncodedFrame EncodedFrame::Own(std::unique_ptr<uint8_t[]> buffer, size_t size, uint8_t announced) {
  EncodedFrame frame;
  frame.owned = std::move(buffer);
  frame.bytes = {frame.owned.get(), size};
  frame.encoding = announced;
  frame.valid = true;
  return frame;
}

EncodedFrame EncodeFrame(uint8_t encoding, std::span<const uint8_t> translated, int bytesPerPixel, int width,
                         int height) {
  const HextileEncoder hextile = HextileFor(bytesPerPixel);
  if (!hextile || width < 0 || height < 0) return {};
  const size_t frameBytes =
      static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bytesPerPixel);
  if (translated.size() < frameBytes) return {};

  if (encoding == kEncodingHextile) {
    const size_t capacity = HextileBufferSize(width, height, bytesPerPixel);
    // Every byte sent is written by the encoder, so the buffer is not zeroed.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[capacity]);
    if (!buffer) return {};
    const size_t size = hextile(translated.data(), width, height, buffer.get());
    return EncodedFrame::Own(std::move(buffer), size, kEncodingHextile);
  }
  // Raw, and any number without an encoder: the rectangle header must then
  // say Raw, or the viewer would misread the pixel data.
  const uint8_t* raw = nullptr;
  const size_t size = EncodeRaw(translated.data(), width, height, bytesPerPixel, &raw);
  return EncodedFrame::View({raw, size}, kEncodingRaw);
}

}  // namespace quillora
