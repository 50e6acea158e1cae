#include "connection/VNCConnection.h"

#include <array>
#include <latch>
#include <memory>

#include "connection/TcpStream.h"
#include "log/DebugLog.h"
#include "wire/Wire.h"

namespace quillora {

namespace {
// ClientThread's wait for the next message: also how soon it notices a
// connection closed meanwhile.
constexpr std::chrono::seconds kClientWait{5};
}  // namespace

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

// ownStream's destructor gives back what the stream still holds.
VNCConnection::~VNCConnection() = default;

bool VNCConnection::Start(platform::SOCKET viewer) {
  return Start(std::make_unique<TcpStream>(viewer));
}

void VNCConnection::AdoptStream(std::unique_ptr<ByteStream> viewer) {
  ownStream = std::move(viewer);
  stream = ownStream.get();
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
      if (ByteStream* s = stream.exchange(nullptr)) {
        s->Interrupt();
        if (threadsStarted && threadsRunning == 0) s->Close();
      }
    }
  }
  // A sender waiting for its next update has nothing more to do.
  sender.RequestStop();
  return true;
}

void VNCConnection::ThreadEnded() {
  std::lock_guard lock(descriptorMutex);
  if (--threadsRunning == 0 && threadsStarted && closed && ownStream) ownStream->Close();
}

bool VNCConnection::StartClientThread(UpdateSender::Write write) {
  // Until both threads run, the setup thread may still use the stream: a
  // failed start keeps it open until destruction.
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
    ByteStream* s = stream.load();
    const int ready = s ? s->WaitReadable(kClientWait) : kStreamFailed;
    if (ready == kStreamFailed) {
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
  ByteStream* s = stream.load();
  if (!s) {
    Close();
    return 0;
  }
  const int sent = s->WriteAll({static_cast<const uint8_t*>(buffer), static_cast<size_t>(length)},
                               false);
  // A short send (the send time-out ran out) leaves half a message on the
  // stream, which the viewer can never parse again.
  if (sent == kStreamFailed || sent < length) Close();
  return sent;
}

int VNCConnection::ReceiveExact(void* buffer, int length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  int received = 0;
  while (received < length) {
    ByteStream* s = stream.load();
    const int n = s ? s->Read({bytes + received, static_cast<size_t>(length - received)})
                    : kStreamFailed;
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
