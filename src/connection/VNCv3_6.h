// UltraVNC viewers: the same handshake through the wire primitives, the
// update writer that keeps updateInProgress raised, and the file-transfer
// message.
#pragma once

#include <atomic>
#include <condition_variable>
#include <span>

#include "connection/VNCConnection.h"
#include "connection/filetransfer/FileTransfer.h"

namespace quillora {

class VNCv3_6 : public VNCConnection {
 public:
  VNCv3_6(int32_t encodingSetting, int32_t securityType, const std::string& passwordText,
          const std::string& desktopName, std::unique_ptr<FrameBuffer> source);
  ~VNCv3_6() override;

  using VNCConnection::Start;
  bool Start(std::unique_ptr<ByteStream> viewer) override;
  bool Close() override { return CloseOnce(); }
  int SendFBUpdate(FrameCache& frames) override;
  bool IsActive() override { return active.load() != 0; }
  bool HandleMessage(uint8_t& type) override;

  virtual bool ReadFileTransferMsg();
  // Writes one file-transfer message (and `trailer`, bytes that belong to
  // it) with no update inside it, then enables updates.
  void SendFileTransferMsg(uint8_t contentType, uint16_t param, uint32_t size, uint32_t length,
                           const uint8_t* data, std::span<const uint8_t> trailer = {});

  const char* CurrentDir() const { return fileTransfer.CurrentDir(); }
  // An upload or download is open on this connection.
  bool TransferOpen() const { return fileTransfer.TransferOpen(); }

 private:
  bool SecurityHandshake();
  bool ReadClientInit();
  // Lowers updateInProgress and wakes whoever waits for it.
  void EndUpdate();
  // The file-transfer side's half of the exclusion: waits until no update is
  // being written, then clears updatesEnabled, in one step under stateMutex.
  void HoldUpdates();
  void EnableUpdates();

  // What the file-transfer handlers see of this connection.
  class Channel : public filetransfer::FileTransferChannel {
   public:
    explicit Channel(VNCv3_6& owner) : connection(owner) {}
    void Send(const filetransfer::Reply& reply) override;
    void HoldUpdates() override { connection.HoldUpdates(); }
    void EnableUpdates() override { connection.EnableUpdates(); }
    uint32_t ReadU32() override { return connection.ReadU32(); }
    bool Open() override { return connection.IsActive(); }

   private:
    VNCv3_6& connection;
  };

  // Raised under stateMutex in the same step as the sender's test of
  // updatesEnabled, lowered once the update has gone out (or was not due);
  // the file-transfer side waits for it under stateMutex on updateEnded.
  std::atomic<uint8_t> updateInProgress{0};
  std::condition_variable updateEnded;
  std::atomic<int32_t> updateCount{0};
  // Used on ClientThread only.
  Channel channel{*this};
  filetransfer::FileTransfer fileTransfer{channel};
};

}  // namespace quillora
