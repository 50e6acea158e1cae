// VNCv3_3's pixel-data transport: pieces of at most 1500 bytes, each after a
// wait for the socket to become writable. A viewer that stops reading makes
// each wait run out ("#41"); after maxWriteTimeouts of them in a row it is
// given up ("#42") and closed. Runs on the connection's sender thread, so
// only this viewer waits.
#include <algorithm>

#include "connection/VNCv3_3.h"
#include "log/DebugLog.h"

namespace quillora {

namespace {
constexpr size_t kPieceSize = 1500;
}  // namespace

int VNCv3_3::SendPieces(platform::SOCKET s, std::span<const uint8_t> data) {
  // Every piece but the last may wait in the system for the next one: the
  // pieces stay what they are, but they leave in full segments.
  const int more = platform::SendMoreFlag(s, data.size());
  const long waitMs = static_cast<long>(limits.writeWait.count());
  lastSend = 0;
  size_t position = 0;
  int timeouts = 0;
  while (position < data.size()) {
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
    timeouts = 0;
    const size_t piece = std::min(kPieceSize, data.size() - position);
    const bool last = position + piece == data.size();
    lastSend = platform::send(s, data.data() + position, static_cast<int>(piece), last ? 0 : more);
    if (lastSend == platform::SOCKET_ERROR) {
      DebugPrint(L"#2: Send error while sending update image data\n");
      Close();
      return -1;
    }
    // The send may take fewer bytes than the piece: the next one starts there.
    position += static_cast<size_t>(lastSend);
  }
  return static_cast<int>(position);
}

}  // namespace quillora
