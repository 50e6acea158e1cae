// The file-transfer message of UltraVNC viewers. Until its handlers exist the
// message is read whole and dropped without a reply, so the stream stays in
// step.
#include <array>

#include "connection/VNCv3_6.h"
#include "log/DebugLog.h"

namespace quillora {

namespace {
// Header after the type byte: content type, 2-byte parameter, size, length.
constexpr int kHeaderRest = 11;
// A content type whose data never travels, whatever its length says.
constexpr uint8_t kEndOfFileMsg = 6;
}  // namespace

bool VNCv3_6::ReadFileTransferMsg() {
  std::array<uint8_t, kHeaderRest> header{};
  if (ReceiveExact(header.data(), kHeaderRest) != kHeaderRest) return true;
  const uint8_t contentType = header[0];
  uint32_t remaining = uint32_t{header[7]} << 24 | uint32_t{header[8]} << 16 |
                       uint32_t{header[9]} << 8 | header[10];
  if (contentType == kEndOfFileMsg) remaining = 0;
  DiscardExact(remaining);
  return true;
}

}  // namespace quillora
