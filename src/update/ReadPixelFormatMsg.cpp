// SetPixelFormat: stored as pending on ClientThread, made current on
// UpdateThread just before the next update.
#include <array>

#include "connection/VNCConnection.h"
#include "log/DebugLog.h"

namespace quillora {

bool VNCConnection::ReadPixelFormatMsg() {
  // The sender skips this viewer from now until the new format is applied.
  updatesEnabled = 0;
  std::array<uint8_t, 3> padding{};
  ReceiveExact(padding.data(), 3);
  std::array<uint8_t, PixelFormat::kWireSize> wire{};
  ReceiveExact(wire.data(), PixelFormat::kWireSize);
  {
    std::lock_guard lock(pendingMutex);
    pendingPixelFormat = PixelFormat::FromWire(wire);
  }
  pixelFormatPending = 1;
  return true;
}

void VNCConnection::ApplyPixelFormat() {
  if (!pixelFormatPending) return;
  {
    std::lock_guard lock(pendingMutex);
    pixelFormat = pendingPixelFormat;
    pixelFormatPending = 0;
  }
  updatesEnabled = 1;
  const PixelFormat& pf = pixelFormat;
  DebugPrintf(L"#6 bE=%d bPP%d d%d rM%d gM%d bM%d rS%d gS%d bS%d\n", pf.bigEndian,
              pf.bitsPerPixel, pf.depth, pf.redMax, pf.greenMax, pf.blueMax, pf.redShift,
              pf.greenShift, pf.blueShift);
}

}  // namespace quillora
