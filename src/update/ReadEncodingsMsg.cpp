// SetEncodings and FramebufferUpdateRequest are read and dropped: the settings
// choose the encoding, and updates are pushed on the server's own period.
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
  return true;
}

}  // namespace quillora
