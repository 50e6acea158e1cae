// RFB 3.3 viewers: a handshake that calls the stream directly, keeping the
// results in lastRecv and lastSend, and updates whose pixel data goes out in
// pieces, each waiting for room.
#pragma once

#include <array>
#include <atomic>

#include "connection/VNCConnection.h"

namespace quillora {

class VNCv3_3 : public VNCConnection {
 public:
  VNCv3_3(int32_t encodingSetting, int32_t securityType, const std::string& passwordText,
          const std::string& desktopName, std::unique_ptr<FrameBuffer> source);
  ~VNCv3_3() override;

  using VNCConnection::Start;
  bool Start(std::unique_ptr<ByteStream> viewer) override;
  bool Close() override { return CloseOnce(); }
  int SendFBUpdate(FrameCache& frames) override;
  bool IsActive() override { return active.load() != 0; }
  bool HandleMessage(uint8_t& type) override { return DispatchClientMessage(type); }

 private:
  bool SecurityHandshake();
  bool ReadClientInit();

  // Written by the sender, read by UpdateThread while the sender is idle.
  std::atomic<int32_t> updateCount{0};
  // The results of the handshake's direct calls of the stream.
  int32_t lastRecv = 0;
  int32_t lastSend = 0;
  std::array<uint8_t, 1024> recvBuffer{};
};

}  // namespace quillora
