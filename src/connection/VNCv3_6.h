// UltraVNC viewers: the same handshake through the wire primitives, the
// update writer that keeps updateInProgress raised, and the file-transfer
// message.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>

#include "connection/VNCConnection.h"

namespace quillora {

class VNCv3_6 : public VNCConnection {
 public:
  VNCv3_6(int32_t encodingSetting, int32_t securityType, const std::string& passwordText,
          const std::string& desktopName, std::unique_ptr<FrameBuffer> source);
  ~VNCv3_6() override;

  bool Start(platform::SOCKET viewer) override;
  bool Close() override { return CloseOnce(); }
  int SendFBUpdate(FrameCache& frames) override;
  bool IsActive() override { return active.load() != 0; }
  bool HandleMessage(uint8_t& type) override;

  virtual bool ReadFileTransferMsg();

  const char* CurrentDir() const { return currentDir.data(); }

 private:
  bool SecurityHandshake();
  bool ReadClientInit();
  // On the sender's thread: the header and the pixel data, one SendData each.
  void WriteUpdate(const EncodedUpdate& update);
  // Lowers updateInProgress and wakes whoever waits for it.
  void EndUpdate();

  // Raised under stateMutex in the same step as the sender's test of
  // updatesEnabled, lowered once the update has gone out (or was not due);
  // the file-transfer side waits for it under stateMutex on updateEnded.
  std::atomic<uint8_t> updateInProgress{0};
  std::condition_variable updateEnded;
  std::atomic<int32_t> updateCount{0};
  std::array<char, 260> currentDir{};
};

}  // namespace quillora
