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
  uploadFailed = false;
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
  // The rest of a failed upload is read and dropped without a word: its
  // record and its failure went out with the first block it lost.
  if (uploadFailed) return;
  if (!transferFile.IsOpen()) {
    DebugPrint(L"#VNCv3_6 decompress data failed!\n");
    return;
  }
  std::optional<std::span<const uint8_t>> block = data;
  if (size == kCompressedPacket) {
    if (!inflater) inflater = std::make_unique<PacketInflater>();
    block = inflater->Inflate(data);
  }
  if (!block) {
    FailUpload(L"#VNCv3_6 decompress data failed!\n");
    return;
  }
  platform::DWORD written = 0;
  if (!platform::WriteFile(transferFile.Handle(), block->data(),
                           static_cast<platform::DWORD>(block->size()), &written, nullptr) ||
      written != block->size()) {
    FailUpload(L"#VNCv3_6 write to file failed!\n");
  }
}

void FileTransfer::FailUpload(const wchar_t* record) {
  // A block is lost: what follows would be written after a gap and committed
  // as if whole. The upload ends here. Its pending file goes at once (on a
  // full disk that gives the space back), the old file stays as it was, and
  // the viewer learns it from the abort, which it takes for a failed transfer.
  DebugPrint(record);
  transferFile.Close();
  uploadFailed = true;
  channel.Send({kAbortFileTransferMsg, 0, 0, {}, {}});
}

void FileTransfer::HandleEndOfFile() {
  DebugPrint(L"#VNCv3_6 <- EndOfFileMsg\n");
  channel.EnableUpdates();
  // A failed upload ends here; it was discarded and reported already.
  if (uploadFailed) {
    uploadFailed = false;
    return;
  }
  // The upload takes the target's place only now, whole.
  if (transferFile.IsOpen() && !transferFile.Commit()) {
    DebugPrint(L"#VNCv3_6 write to file failed!\n");
    channel.Send({kAbortFileTransferMsg, 0, 0, {}, {}});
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
  uploadFailed = false;
}

}  // namespace quillora::filetransfer
