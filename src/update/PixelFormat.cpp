#include "update/PixelFormat.h"

namespace quillora {

std::array<uint8_t, PixelFormat::kWireSize> PixelFormat::ToWire() const {
  return {bitsPerPixel,
          depth,
          bigEndian,
          trueColour,
          static_cast<uint8_t>(redMax >> 8),
          static_cast<uint8_t>(redMax),
          static_cast<uint8_t>(greenMax >> 8),
          static_cast<uint8_t>(greenMax),
          static_cast<uint8_t>(blueMax >> 8),
          static_cast<uint8_t>(blueMax),
          redShift,
          greenShift,
          blueShift,
          0,
          0,
          0};
}

PixelFormat PixelFormat::FromWire(const std::array<uint8_t, kWireSize>& w) {
  PixelFormat pf;
  pf.bitsPerPixel = w[0];
  pf.depth = w[1];
  pf.bigEndian = w[2];
  pf.trueColour = w[3];
  pf.redMax = static_cast<uint16_t>(w[4] << 8 | w[5]);
  pf.greenMax = static_cast<uint16_t>(w[6] << 8 | w[7]);
  pf.blueMax = static_cast<uint16_t>(w[8] << 8 | w[9]);
  pf.redShift = w[10];
  pf.greenShift = w[11];
  pf.blueShift = w[12];
  return pf;
}

}  // namespace quillora
