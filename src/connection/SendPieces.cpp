// VNCv3_3's pixel-data transport: pieces of at most 1500 bytes, each after a
// wait for the socket to become writable (a socket that takes the piece at
// once needs none). A viewer that stops reading makes each wait run out
// ("#41"); after maxWriteTimeouts of them in a row it is given up ("#42") and
// closed. Runs on the connection's sender thread, so only this viewer waits.
#include <algorithm>

#include "connection/VNCv3_3.h"
#include "log/DebugLog.h"

namespace quillora {

namespace {
constexpr size_t kPieceSize = 1500;
}  // namespace

int VNCv3_3::SendPieces(platform::SOCKET s, std::span<const uint8_t> data, int more) {
  const long waitMs = static_cast<long>(limits.writeWait.count());
  lastSend = 0;
  size_t position = 0;
  int timeouts = 0;
  while (position < data.size()) {
    const size_t piece = std::min(kPieceSize, data.size() - position);
    const int flags = position + piece == data.size() ? 0 : more;
    const uint8_t* from = data.data() + position;
    // A socket that takes bytes at once was writable, so the wait would have
    // ended at once: only a socket that takes none is waited for. Whatever
    // failed here, the wait and the send below report it as they always do.
    int sent = platform::send(s, from, static_cast<int>(piece), flags | platform::kSendNoWait);
    if (sent == platform::SOCKET_ERROR) {
      const int ready = platform::SelectWritable(s, waitMs / 1000, (waitMs % 1000) * 1000);
      if (ready == platform::SOCKET_ERROR) {
        Close();
        DebugPrint(L"#4: Send error transmitting update image data\n");
        return -1;
      }
      if (ready == 0) {
        DebugPrint(L"#41: time limit expired\n");
        if (++timeouts >= limits.maxWriteTimeouts) {
          DebugPrint(L"#42: Viewer stopped reading, closing connection\n");
          Close();
          return -1;
        }
        continue;
      }
      sent = platform::send(s, from, static_cast<int>(piece), flags);
      if (sent == platform::SOCKET_ERROR) {
        lastSend = sent;
        DebugPrint(L"#2: Send error while sending update image data\n");
        Close();
        return -1;
      }
    }
    timeouts = 0;
    lastSend = sent;
    // The send may take fewer bytes than the piece: the next one starts there.
    position += static_cast<size_t>(sent);
  }
  return static_cast<int>(position);
}

}  // namespace quillora
