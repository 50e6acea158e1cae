// The handshake's reads through the wire primitives: ReceiveExact with one
// deadline for the whole read, so a viewer that trickles its bytes cannot
// stretch a step by restarting a per-receive time-out.
#include "connection/VNCConnection.h"
#include "log/DebugLog.h"

namespace quillora {

int VNCConnection::ReceiveExactWithin(std::span<uint8_t> buffer,
                                      std::chrono::milliseconds limit) {
  ByteStream* s = stream.load();
  const int received = s ? s->ReadWithin(buffer, limit) : 0;
  // A deadline that runs out ends the read as a failed receive would.
  if (received < static_cast<int>(buffer.size())) {
    DebugPrint(L"#VNC <- Receive Socket Shutdown\n");
    Close();
  }
  return received;
}

}  // namespace quillora
