// The file-transfer message of UltraVNC viewers. Until its handlers exist the
// message is read whole and dropped without a reply, so the stream stays in
// step.
#include "connection/ReceiveMessage.h"
#include "connection/VNCv3_6.h"

namespace quillora {

namespace {
// A content type whose data never travels, whatever its length says.
constexpr uint8_t kEndOfFileMsg = 6;
}  // namespace

bool VNCv3_6::ReadFileTransferMsg() {
  // A header cut short reads as length 0: nothing more is received.
  const auto header = ReceiveMessage<FileTransferHeader>(*this);
  DiscardExact(header.contentType == kEndOfFileMsg ? 0 : header.length);
  return true;
}

}  // namespace quillora
