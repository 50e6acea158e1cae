#include "update/RawEncoder.h"

namespace quillora {

size_t EncodeRaw(const uint8_t* translated, int width, int height, int bytesPerPixel, const uint8_t** result) {
  *result = translated;
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bytesPerPixel);
}

}  // namespace quillora
