// The file-transfer message of UltraVNC viewers: the header, the data in a
// buffer of this routine's own, and the handler of its content type.
#include <cstdint>
#include <vector>

#include "connection/ReceiveMessage.h"
#include "connection/VNCv3_6.h"
#include "log/DebugLog.h"

namespace quillora {

namespace {
// The length comes from the viewer unbounded; more than this is never held
// in memory. No request the handlers serve comes near it (a packet is one
// block, a text a path).
constexpr uint32_t kMaxFileTransferData = uint32_t{1} << 20;
// An offer carries a 32-bit number behind its data, outside its length.
constexpr uint32_t kOfferTrailerSize = 4;
}  // namespace

bool VNCv3_6::ReadFileTransferMsg() {
  // A header cut short has closed the connection.
  const auto header = ReceiveMessage<FileTransferHeader>(*this);
  if (!IsActive()) return true;
  const uint8_t type = header.contentType;
  // An end of file carries no data, whatever its length says.
  if (type == filetransfer::kEndOfFileMsg) {
    fileTransfer.Handle(type, header.contentParam, header.size, {});
    return true;
  }
  if (header.length > kMaxFileTransferData) {
    DebugPrintf(L"#VNCv3_6 file transfer data of %u bytes dropped\n", header.length);
    // Read through in bounded pieces, so the stream stays in step.
    if (DiscardExact(header.length) && type == filetransfer::kFileTransferOfferMsg) {
      DiscardExact(kOfferTrailerSize);
    }
    return true;
  }
  if (!filetransfer::FileTransfer::Handles(type)) {
    DiscardExact(header.length);
    return true;
  }
  std::vector<uint8_t> data(header.length);
  const int length = static_cast<int>(header.length);
  if (ReceiveExact(data.data(), length) != length) return true;
  fileTransfer.Handle(type, header.contentParam, header.size, data);
  return true;
}

}  // namespace quillora
