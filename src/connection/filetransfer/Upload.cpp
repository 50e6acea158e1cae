// Uploads: the offer, its packets, its end, an abort.
#include <string>

#include "connection/filetransfer/FileTransfer.h"
#include "connection/filetransfer/PathRules.h"
#include "connection/filetransfer/Replies.h"
#include "log/DebugLog.h"
#include "platform/fs/FileSystem.h"

namespace quillora::filetransfer {

namespace {
// A packet whose size field is exactly this is a zlib stream; any other size
// means the data is the block itself.
constexpr uint32_t kCompressedPacket = 1;
// An abort with this parameter is a question, answered by an access reply.
constexpr uint16_t kAccessQuestion = 2;
}  // namespace

void FileTransfer::HandleOffer(std::span<const uint8_t> data) {
  // Updates stay held from here to the reply.
  channel.HoldUpdates();
  DebugPrint(L"#VNCv3_6 <- FileTransferOfferMsg\n");
  offerTrailer = channel.ReadU32();
  if (!channel.Open()) {
    channel.EnableUpdates();
    return;
  }
  const std::string path = TakePath(RequestText(data), ',');
  // A file still open gives way; an unfinished upload is discarded.
  transferFile.Close();
  const auto wide = DevicePath(path);
  const platform::HANDLE file =
      wide ? platform::CreatePendingFileW(wide->c_str()) : platform::INVALID_HANDLE_VALUE;
  if (file == platform::INVALID_HANDLE_VALUE) {
    channel.Send({kOfferReplyMsg, 0, 0, {}, {}});
    DebugPrint(L"#VNCv3_6 cannot create file!\n");
    return;
  }
  transferFile.OpenPending(file);
  channel.Send({kOfferReplyMsg, 0, offerTrailer, TextBytes(path), {}});
}

void FileTransfer::HandleFilePacket(uint32_t size, std::span<const uint8_t> data) {
  std::optional<std::span<const uint8_t>> block = data;
  if (transferFile.IsOpen() && size == kCompressedPacket) {
    if (!inflater) inflater = std::make_unique<PacketInflater>();
    block = inflater->Inflate(data);
  }
  // The same record for both: the block is dropped and leaves a gap.
  if (!transferFile.IsOpen() || !block) {
    DebugPrint(L"#VNCv3_6 decompress data failed!\n");
    return;
  }
  platform::DWORD written = 0;
  if (!platform::WriteFile(transferFile.Handle(), block->data(),
                           static_cast<platform::DWORD>(block->size()), &written, nullptr) ||
      written != block->size()) {
    DebugPrint(L"#VNCv3_6 write to file failed!\n");
  }
}

void FileTransfer::HandleEndOfFile() {
  DebugPrint(L"#VNCv3_6 <- EndOfFileMsg\n");
  channel.EnableUpdates();
  // The upload takes the target's place only now, whole.
  if (transferFile.IsOpen() && !transferFile.Commit()) {
    DebugPrint(L"#VNCv3_6 write to file failed!\n");
  }
}

void FileTransfer::HandleAbort(uint16_t param) {
  if (param == kAccessQuestion) {
    channel.Send({kAccessReplyMsg, 0, 1, {}, {}});
    return;
  }
  DebugPrint(L"#VNCv3_6 <- AbortFileTransferMsg\n");
  channel.EnableUpdates();
  // The part received is removed; the target stays as it was.
  transferFile.Close();
}

}  // namespace quillora::filetransfer
