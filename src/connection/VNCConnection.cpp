#include "connection/VNCConnection.h"

#include <array>
#include <latch>
#include <memory>

#include "log/DebugLog.h"
#include "wire/Wire.h"

namespace quillora {

VNCConnection::VNCConnection(int32_t encodingSetting, int32_t securityType,
                             const std::string& passwordText, const std::string& desktopName,
                             std::unique_ptr<FrameBuffer> source)
    : encoding(std::make_unique<uint8_t>(static_cast<uint8_t>(encodingSetting & 0xFF))),
      frameBuffer(std::move(source)),
      // Only 1 is None: any other number asks for VNC Authentication, since
      // sent as it stands it would be no type a viewer knows.
      security(securityType == kSecurityNone ? kSecurityNone : kSecurityVncAuth),
      password(passwordText),
      name(desktopName) {}

VNCConnection::~VNCConnection() {
  if (heldSocket != platform::INVALID_SOCKET) platform::closesocket(heldSocket);
}

void VNCConnection::EndClientThread() {
  // The threads use the object's virtual operations: they must still be the
  // final class's while they run.
  CloseOnce();
  clientThread.Join();
  sender.Stop();
}

bool VNCConnection::CloseOnce() {
  active = 0;
  {
    std::lock_guard lock(descriptorMutex);
    if (!closed) {
      closed = true;
      const platform::SOCKET s = socket.exchange(platform::INVALID_SOCKET);
      if (s != platform::INVALID_SOCKET) {
        unsigned long nonBlocking = 1;
        platform::ioctlsocket(s, platform::FIONBIO_REQUEST, &nonBlocking);
        platform::shutdown(s, platform::SD_BOTH);
        if (threadsStarted && threadsRunning == 0) {
          platform::closesocket(s);
        } else {
          heldSocket = s;
        }
      }
    }
  }
  // A sender waiting for its next update has nothing more to do.
  sender.RequestStop();
  return true;
}

void VNCConnection::ThreadEnded() {
  std::lock_guard lock(descriptorMutex);
  if (--threadsRunning == 0 && threadsStarted && heldSocket != platform::INVALID_SOCKET) {
    platform::closesocket(heldSocket);
    heldSocket = platform::INVALID_SOCKET;
  }
}

bool VNCConnection::StartClientThread(UpdateSender::Write write) {
  // Until both threads run, the setup thread may still use the socket: a
  // failed start keeps the descriptor until destruction.
  {
    std::lock_guard lock(descriptorMutex);
    threadsRunning = 2;
  }
  if (!sender.Start(std::move(write), [this] { ThreadEnded(); })) {
    DebugPrint(L"Failed to start Client Thread!\n");
    Close();
    return false;
  }
  // The thread waits until its start has been logged, so that the record
  // always comes before those of the first messages it reads.
  auto logged = std::make_shared<std::latch>(1);
  if (!clientThread.Create([this, logged] {
        logged->wait();
        const int code = ClientThread();
        ThreadEnded();
        return code;
      }, platform::kViewerStackSize)) {
    DebugPrint(L"Failed to start Client Thread!\n");
    Close();
    sender.Stop();
    return false;
  }
  {
    std::lock_guard lock(descriptorMutex);
    threadsStarted = true;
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

int VNCConnection::SendData(const void* buffer, int length, int flags) {
  const platform::SOCKET s = socket.load();
  if (s == platform::INVALID_SOCKET) {
    Close();
    return 0;
  }
  const int sent = platform::send(s, buffer, length, flags);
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
  std::array<uint8_t, 1> b{};
  if (ReceiveExact(b.data(), 1) != 1) return 0;
  return WireReader(b).U8();
}

uint16_t VNCConnection::ReadU16() {
  std::array<uint8_t, 2> b{};
  if (ReceiveExact(b.data(), 2) != 2) return 0;
  return WireReader(b).U16();
}

uint32_t VNCConnection::ReadU32() {
  std::array<uint8_t, 4> b{};
  if (ReceiveExact(b.data(), 4) != 4) return 0;
  return WireReader(b).U32();
}

bool VNCConnection::WriteU8(uint8_t value) { return SendData(&value, 1) == 1; }

bool VNCConnection::WriteU32(uint32_t value) {
  const auto b = BigEndianU32(value);
  return SendData(b.data(), 4) == 4;
}

}  // namespace quillora
