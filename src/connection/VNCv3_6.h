// UltraVNC viewers: the same handshake through the wire primitives, the
// update sender that raises updateInProgress, and the file-transfer message.
#pragma once

#include <array>

#include "connection/VNCConnection.h"

namespace quillora {

class VNCv3_6 : public VNCConnection {
 public:
  VNCv3_6(int32_t encodingSetting, int32_t securityType, const std::string& passwordText,
          const std::string& desktopName, std::unique_ptr<FrameBuffer> source);
  ~VNCv3_6() override;

  bool Start(platform::SOCKET viewer) override;
  bool Close() override { return CloseOnce(); }
  int SendFBUpdate() override;
  bool IsActive() override { return active.load() != 0; }
  bool HandleMessage(uint8_t& type) override;

  virtual bool ReadFileTransferMsg();

  const char* CurrentDir() const { return currentDir.data(); }

 private:
  bool SecurityHandshake();
  bool ReadClientInit();

  std::atomic<uint8_t> updateInProgress{0};
  int32_t updateCount = 0;
  std::array<char, 260> currentDir{};
};

}  // namespace quillora
