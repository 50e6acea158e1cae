// RFB 3.3 viewers: the handshake and update writer that talk to the socket
// directly, keeping the results in lastRecv and lastSend.
#pragma once

#include <array>
#include <atomic>
#include <span>

#include "connection/VNCConnection.h"

namespace quillora {

class VNCv3_3 : public VNCConnection {
 public:
  VNCv3_3(int32_t encodingSetting, int32_t securityType, const std::string& passwordText,
          const std::string& desktopName, std::unique_ptr<FrameBuffer> source);
  ~VNCv3_3() override;

  bool Start(platform::SOCKET viewer) override;
  bool Close() override { return CloseOnce(); }
  int SendFBUpdate(FrameCache& frames) override;
  bool IsActive() override { return active.load() != 0; }
  bool HandleMessage(uint8_t& type) override { return DispatchClientMessage(type); }

 private:
  bool SecurityHandshake();
  bool ReadClientInit();
  // On the sender's thread: the header, then the pixel data in pieces.
  void WriteUpdate(const EncodedUpdate& update);
  // Sends `data` on `s` in pieces of at most 1500 bytes, each after a wait
  // for writability when the socket takes nothing at once; every piece but
  // the last with `more` (0 or platform::kSendMore). The bytes sent, or -1
  // after the connection was closed.
  int SendPieces(platform::SOCKET s, std::span<const uint8_t> data, int more);

  // Written by the sender, read by UpdateThread while the sender is idle.
  std::atomic<int32_t> updateCount{0};
  int32_t lastRecv = 0;
  int32_t lastSend = 0;  // the sender's once serving
  std::array<uint8_t, 1024> recvBuffer{};
};

}  // namespace quillora
