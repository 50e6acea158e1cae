#include "update/Encoders.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "update/RowCompare.h"
#include "update/TranslatePixels.h"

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

namespace {
// A tile's row reads take 17 pixels: past the last tile of a row of tiles
// by as many.
constexpr size_t kReadPast = hextile::kTileSize + 1;
}  // namespace

size_t HextileScratchSize(int width, const PixelFormat& format) {
  if (width <= 0 || !CanTranslate(format.bitsPerPixel)) return 0;
  const auto rowPixels = static_cast<size_t>(width) * hextile::kTileSize + kReadPast;
  return rowPixels * static_cast<size_t>(format.BytesPerPixel());
}

size_t TranslateAndEncodeHextile(std::span<const uint16_t> frame, int width, int height,
                                 const PixelFormat& format, std::span<uint8_t> scratch,
                                 uint8_t* out) {
  HextileRowEncoder encoder(format.BytesPerPixel());
  if (!CanTranslate(format.bitsPerPixel) || !encoder.Valid() || width <= 0 || height <= 0) return 0;
  const auto stride = static_cast<size_t>(width);
  if (frame.size() / stride < static_cast<size_t>(height)) return 0;
  const bool copy = TranslationIsCopy(format);
  if (!copy && scratch.size() < HextileScratchSize(width, format)) return 0;

  const auto bytesPerPixel = static_cast<size_t>(format.BytesPerPixel());
  const auto frameBytes = static_cast<size_t>(height) * stride * sizeof(uint16_t);
  uint8_t* pos = out;
  for (int y = 0; y < height; y += hextile::kTileSize) {
    const int rows = std::min(hextile::kTileSize, height - y);
    const std::span<const uint16_t> in =
        frame.subspan(static_cast<size_t>(y) * stride, rows * stride);
    if (copy) {
      const size_t offset = static_cast<size_t>(y) * stride * sizeof(uint16_t);
      pos += encoder.Encode(reinterpret_cast<const uint8_t*>(in.data()), frameBytes - offset, width,
                            rows, pos);
      continue;
    }
    // The read past the translated rows finds zeros, never bytes of an
    // earlier row or memory that was never written.
    const size_t translated = in.size() * bytesPerPixel;
    TranslatePixels(scratch.first(translated), in, format);
    std::memset(scratch.data() + translated, 0, kReadPast * bytesPerPixel);
    pos += encoder.Encode(scratch.data(), translated + kReadPast * bytesPerPixel, width, rows, pos);
  }
  return static_cast<size_t>(pos - out);
}

}  // namespace quillora
