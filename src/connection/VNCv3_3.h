// RFB 3.3 viewers: the handshake and update sender that talk to the socket
// directly, keeping the results in lastRecv and lastSend.
#pragma once

#include <array>

#include "connection/VNCConnection.h"

namespace quillora {

class VNCv3_3 : public VNCConnection {
 public:
  VNCv3_3(int32_t encodingSetting, int32_t securityType, const std::string& passwordText,
          const std::string& desktopName, std::unique_ptr<FrameBuffer> source);
  ~VNCv3_3() override;

  bool Start(platform::SOCKET viewer) override;
  bool Close() override { return CloseOnce(); }
  int SendFBUpdate() override;
  bool IsActive() override { return active.load() != 0; }
  bool HandleMessage(uint8_t& type) override { return DispatchClientMessage(type); }

 private:
  bool SecurityHandshake();
  bool ReadClientInit();
  // Sends the pixel data in pieces after writability waits; the bytes sent,
  // or -1 after the connection was closed.
  int SendPieces(const uint8_t* data, size_t size);

  int32_t updateCount = 0;
  int32_t lastRecv = 0;
  int32_t lastSend = 0;
  std::array<uint8_t, 1024> recvBuffer{};
};

}  // namespace quillora
