#include "connection/filetransfer/FileTransfer.h"

#include "platform/fs/FileSystem.h"

namespace quillora::filetransfer {

void TransferFile::OpenForReading(platform::HANDLE file) {
  Close();
  handle = file;
  pending = false;
}

void TransferFile::OpenPending(platform::HANDLE file) {
  Close();
  handle = file;
  pending = true;
}

bool TransferFile::Commit() {
  if (!handle) return false;
  const platform::HANDLE file = handle;
  const bool upload = pending;
  handle = nullptr;
  pending = false;
  return upload ? platform::CommitPendingFile(file) != 0 : platform::CloseHandle(file) != 0;
}

void TransferFile::Close() {
  if (!handle) return;
  platform::CloseHandle(handle);
  handle = nullptr;
  pending = false;
}

FileTransfer::FileTransfer(FileTransferChannel& replies) : channel(replies) {
  SetCurrentDir(currentDir, kRootDir);
}

bool FileTransfer::Handles(uint8_t contentType) {
  switch (contentType) {
    case kDirectoryRequestMsg:
    case kFileRequestMsg:
    case kFilePacketMsg:
    case kEndOfFileMsg:
    case kAbortFileTransferMsg:
    case kFileTransferOfferMsg:
    case kFileCommandMsg:
      return true;
    default:
      return false;
  }
}

void FileTransfer::Handle(uint8_t contentType, uint16_t param, uint32_t size,
                          std::span<const uint8_t> data) {
  switch (contentType) {
    case kDirectoryRequestMsg:
      HandleDirectoryRequest(param, data);
      break;
    case kFileRequestMsg:
      HandleFileRequest(size, data);
      break;
    case kFilePacketMsg:
      HandleFilePacket(size, data);
      break;
    case kEndOfFileMsg:
      HandleEndOfFile();
      break;
    case kAbortFileTransferMsg:
      HandleAbort(param);
      break;
    case kFileTransferOfferMsg:
      HandleOffer(data);
      break;
    case kFileCommandMsg:
      HandleFileCommand(param, data);
      break;
    default:
      break;
  }
}

}  // namespace quillora::filetransfer
