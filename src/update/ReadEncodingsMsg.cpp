// SetEncodings and FramebufferUpdateRequest are read and dropped: the settings
// choose the encoding, and updates are pushed on the server's own period.
// One exception: a viewer may keep the server's pixel format and never send
// SetPixelFormat (RFB allows it); its first request then switches updates on
// in the current format, or it would never see a picture.
#include <array>

#include "connection/VNCConnection.h"
#include "log/DebugLog.h"

namespace quillora {

bool VNCConnection::ReadEncodingsMsg() {
  ReadU8();  // padding
  const uint16_t count = ReadU16();
  DebugPrintf(L"#36 ReadEncodingsMsg: %d\n", static_cast<int>(count));
  DiscardExact(uint32_t{count} * 4);
  return true;
}

bool VNCConnection::ReadUpdateRequestMsg() {
  // incremental flag, x, y, width, height
  std::array<uint8_t, 9> request{};
  if (ReceiveExact(request.data(), static_cast<int>(request.size())) != 9) return true;
  std::lock_guard lock(stateMutex);
  if (!formatChosen) {
    formatChosen = true;
    updatesEnabled = 1;
  }
  return true;
}

}  // namespace quillora
