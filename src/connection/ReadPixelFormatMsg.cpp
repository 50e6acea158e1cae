// SetPixelFormat: stored as pending on ClientThread, made current on
// UpdateThread just before the next update.
//
// The hand-over is one step on each side under the connection's state lock:
// the store (with updates switched off), the copy (with updates switched on)
// and the sender's test. Were updates switched on outside the lock, a format
// arriving between the copy and the switch would be overrun and the next
// update would go out in the format the viewer has just replaced.
#include "connection/ReceiveMessage.h"
#include "log/DebugLog.h"

namespace quillora {

bool VNCConnection::ReadPixelFormatMsg() {
  const auto message = ReceiveMessage<SetPixelFormatMsg>(*this);
  std::lock_guard lock(stateMutex);
  // The sender skips this viewer from now until the new format is applied.
  updatesEnabled = 0;
  pendingPixelFormat = message.format;
  pixelFormatPending = 1;
  formatChosen = true;
  return true;
}

void VNCConnection::ApplyPixelFormat() {
  PixelFormat applied;
  {
    std::lock_guard lock(stateMutex);
    if (!pixelFormatPending) return;
    pixelFormat = pendingPixelFormat;
    pixelFormatPending = 0;
    if (auto seam = gApplyPixelFormatSeam.load()) seam();
    updatesEnabled = 1;
    wholeNext = true;
    applied = pixelFormat;
  }
  DebugPrint(L"#6 " + applied.ToString() + L"\n");
}

}  // namespace quillora
