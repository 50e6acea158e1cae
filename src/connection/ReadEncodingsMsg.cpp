// SetEncodings and FramebufferUpdateRequest are read and dropped: the settings
// choose the encoding, and updates are pushed on the server's own period.
// One exception: a viewer may keep the server's pixel format and never send
// SetPixelFormat (RFB allows it); its first request then switches updates on
// in the current format, or it would never see a picture.
#include "connection/ReceiveMessage.h"
#include "log/DebugLog.h"

namespace quillora {

bool VNCConnection::ReadEncodingsMsg() {
  const auto header = ReceiveMessage<SetEncodingsHeader>(*this);
  DebugPrintf(L"#36 ReadEncodingsMsg: %d\n", static_cast<int>(header.count));
  DiscardExact(uint32_t{header.count} * uint32_t{SetEncodingsHeader::kEncodingSize});
  return true;
}

bool VNCConnection::ReadUpdateRequestMsg() {
  (void)ReceiveMessage<FramebufferUpdateRequestMsg>(*this);
  // A request cut short has closed the connection.
  if (!IsActive()) return true;
  std::lock_guard lock(stateMutex);
  if (!formatChosen) {
    formatChosen = true;
    updatesEnabled = 1;
  }
  return true;
}

}  // namespace quillora
