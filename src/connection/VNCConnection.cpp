#include "connection/VNCConnection.h"

#include <latch>
#include <memory>

#include "log/DebugLog.h"

namespace quillora {

VNCConnection::VNCConnection(int32_t encodingSetting, int32_t securityType,
                             const std::string& passwordText, const std::string& desktopName,
                             std::unique_ptr<FrameBuffer> source)
    : encoding(std::make_unique<uint8_t>(static_cast<uint8_t>(encodingSetting & 0xFF))),
      frameBuffer(std::move(source)),
      security(securityType),
      password(passwordText),
      name(desktopName) {}

VNCConnection::~VNCConnection() {
  if (heldSocket_ != platform::INVALID_SOCKET) platform::closesocket(heldSocket_);
}

void VNCConnection::EndClientThread() {
  if (!clientThread_.Joinable()) return;
  // The thread uses the object's virtual operations: they must still be the
  // final class's while it runs.
  CloseOnce();
  clientThread_.Join();
}

bool VNCConnection::CloseOnce() {
  active = 0;
  if (closed_.exchange(true)) return true;
  const platform::SOCKET s = socket.exchange(platform::INVALID_SOCKET);
  if (s == platform::INVALID_SOCKET) return true;
  unsigned long nonBlocking = 1;
  platform::ioctlsocket(s, platform::FIONBIO_REQUEST, &nonBlocking);
  platform::shutdown(s, platform::SD_BOTH);
  heldSocket_ = s;
  return true;
}

bool VNCConnection::StartClientThread() {
  // The thread waits until its start has been logged, so that the record
  // always comes before those of the first messages it reads.
  auto logged = std::make_shared<std::latch>(1);
  if (!clientThread_.Create([this, logged] {
        logged->wait();
        return ClientThread();
      })) {
    DebugPrint(L"Failed to start Client Thread!\n");
    Close();
    return false;
  }
  DebugPrint(L"Started Client Thread!\n");
  logged->count_down();
  return true;
}

int VNCConnection::ClientThread() {
  while (IsActive()) {
    const int ready = platform::SelectReadable(socket.load(), 5, 0);
    if (ready == platform::SOCKET_ERROR) {
      Close();
      return -1;
    }
    // A connection closed while we waited has nothing more to read.
    if (ready > 0 && IsActive()) {
      uint8_t type = 0;
      HandleMessage(type);
    }
  }
  return 0;
}

int VNCConnection::SendData(const void* buffer, int length) {
  const platform::SOCKET s = socket.load();
  if (s == platform::INVALID_SOCKET) {
    Close();
    return 0;
  }
  const int sent = platform::send(s, buffer, length, 0);
  // A short send (the send time-out ran out) leaves half a message on the
  // stream, which the viewer can never parse again.
  if (sent == platform::SOCKET_ERROR || sent < length) Close();
  return sent;
}

int VNCConnection::ReceiveExact(void* buffer, int length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  int received = 0;
  while (received < length) {
    const int n = platform::recv(socket.load(), bytes + received, length - received, 0);
    if (n <= 0) {
      DebugPrint(L"#VNC <- Receive Socket Shutdown\n");
      Close();
      return received;
    }
    received += n;
  }
  return received;
}

uint8_t VNCConnection::ReadU8() {
  uint8_t value = 0;
  return ReceiveExact(&value, 1) == 1 ? value : 0;
}

uint16_t VNCConnection::ReadU16() {
  uint8_t b[2] = {};
  if (ReceiveExact(b, 2) != 2) return 0;
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t VNCConnection::ReadU32() {
  uint8_t b[4] = {};
  if (ReceiveExact(b, 4) != 4) return 0;
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

bool VNCConnection::WriteU8(uint8_t value) { return SendData(&value, 1) == 1; }

bool VNCConnection::WriteU32(uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return SendData(b, 4) == 4;
}

}  // namespace quillora
