// SetPixelFormat: stored as pending on ClientThread, made current on
// UpdateThread just before the next update.
#include "connection/ReceiveMessage.h"
#include "log/DebugLog.h"

namespace quillora {

bool VNCConnection::ReadPixelFormatMsg() {
  // The sender skips this viewer from now until the new format is applied.
  updatesEnabled = 0;
  const auto message = ReceiveMessage<SetPixelFormatMsg>(*this);
  {
    std::lock_guard lock(pendingMutex);
    pendingPixelFormat = message.format;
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
  DebugPrint(L"#6 " + pixelFormat.ToString() + L"\n");
}

}  // namespace quillora
