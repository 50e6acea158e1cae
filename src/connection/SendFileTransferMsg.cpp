// Writing a file-transfer message on the socket that framebuffer updates also
// use. The update sender tests updatesEnabled and raises updateInProgress in
// one step under stateMutex and keeps it raised until its update has gone
// out; this side waits for it to fall and clears updatesEnabled in one step
// under the same lock, so no update can start while a file-transfer message
// is written. sendMutex, held for each whole message on either side, keeps
// messages whole even against an update that a new pixel format enabled in
// between.
#include <array>
#include <chrono>

#include "connection/VNCv3_6.h"
#include "wire/Messages.h"

namespace quillora {

namespace {
// How often a wait for the update sender looks whether the connection has
// closed meanwhile: an update handed to a sender that has already ended
// never lowers its flag.
constexpr auto kClosedCheck = std::chrono::milliseconds(100);
constexpr size_t kHeaderSize = 1 + FileTransferHeader::kWireSize;
}  // namespace

void VNCv3_6::HoldUpdates() {
  std::unique_lock lock(stateMutex);
  while (updateInProgress && IsActive()) updateEnded.wait_for(lock, kClosedCheck);
  updatesEnabled = 0;
}

void VNCv3_6::EnableUpdates() {
  std::lock_guard lock(stateMutex);
  updatesEnabled = 1;
}

void VNCv3_6::SendFileTransferMsg(uint8_t contentType, uint16_t param, uint32_t size,
                                  uint32_t length, const uint8_t* data,
                                  std::span<const uint8_t> trailer) {
  HoldUpdates();
  {
    std::array<uint8_t, kHeaderSize> bytes{};
    WireWriter out(bytes);
    out.U8(FileTransferHeader::kMessageType);
    FileTransferHeader{contentType, param, size, length}.Write(out);
    std::lock_guard lock(sendMutex);
    SendData(bytes.data(), static_cast<int>(bytes.size()));
    // A failed send has closed the connection: nothing more goes out.
    if (length > 0 && IsActive()) SendData(data, static_cast<int>(length));
    if (!trailer.empty() && IsActive()) {
      SendData(trailer.data(), static_cast<int>(trailer.size()));
    }
  }
  // Whatever the flag was before: any reply lets updates flow again.
  EnableUpdates();
}

void VNCv3_6::Channel::Send(const filetransfer::Reply& reply) {
  connection.SendFileTransferMsg(reply.contentType, reply.param, reply.size,
                                 static_cast<uint32_t>(reply.data.size()), reply.data.data(),
                                 reply.trailer);
}

}  // namespace quillora
