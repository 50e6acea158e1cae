// What the file-transfer handlers need of the connection they serve, so that
// they know no connection type and tests can stand in for it.
#pragma once

#include <cstdint>
#include <span>

namespace quillora::filetransfer {

// Content types of the file-transfer message.
enum ContentType : uint8_t {
  kDirectoryRequestMsg = 1,
  kDirectoryReplyMsg = 2,
  kFileRequestMsg = 3,
  kFileHeaderMsg = 4,
  kFilePacketMsg = 5,
  kEndOfFileMsg = 6,
  kAbortFileTransferMsg = 7,
  kFileTransferOfferMsg = 8,
  kOfferReplyMsg = 9,
  kFileCommandMsg = 10,
  kCommandReplyMsg = 11,
  kAccessReplyMsg = 14,
};

// One outgoing message: its length is the data's.
struct Reply {
  uint8_t contentType = 0;
  uint16_t param = 0;
  uint32_t size = 0;
  std::span<const uint8_t> data;
  // Bytes that travel right behind the data as part of the same message (the
  // download header's little-endian size); written under the same exclusion.
  std::span<const uint8_t> trailer;
};

class FileTransferChannel {
 public:
  virtual ~FileTransferChannel() = default;
  // Writes one whole message; no update comes inside it. Updates are enabled
  // afterwards, whatever they were before.
  virtual void Send(const Reply& reply) = 0;
  // Waits for an update being written to end and disables updates, as one
  // step against the update sender.
  virtual void HoldUpdates() = 0;
  virtual void EnableUpdates() = 0;
  // The next 32-bit big-endian number on the stream (an offer's trailer).
  virtual uint32_t ReadU32() = 0;
  // False once the connection has closed: replies then go nowhere.
  virtual bool Open() = 0;
};

}  // namespace quillora::filetransfer
