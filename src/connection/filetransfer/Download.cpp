// Directory listings and downloads.
#include <array>
#include <string>

#include "connection/filetransfer/EntryRecord.h"
#include "connection/filetransfer/FileTransfer.h"
#include "connection/filetransfer/PathRules.h"
#include "connection/filetransfer/Replies.h"
#include "log/DebugLog.h"
#include "platform/fs/FileSystem.h"

namespace quillora::filetransfer {

namespace {
// Directory request parameters, and the parameters of its replies.
constexpr uint16_t kFolderListing = 1;
constexpr uint16_t kDriveList = 2;
constexpr uint16_t kFolderNameReply = 1;
constexpr uint16_t kEntryReply = 2;
constexpr uint16_t kDriveListReply = 3;
constexpr uint16_t kEndOfListingReply = 21;
// One drive, "C:", and its type letter.
constexpr std::array<uint8_t, 5> kDrives = {'C', ':', 'l', 0, 0};

constexpr uint32_t kRawBlock = 0;
constexpr uint32_t kCompressedBlock = 1;

std::array<uint8_t, 4> LittleEndianU32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}
}  // namespace

void FileTransfer::HandleDirectoryRequest(uint16_t param, std::span<const uint8_t> data) {
  if (param == kFolderListing) {
    ChangeDir(currentDir, RequestText(data));
    SendListing();
  } else if (param == kDriveList) {
    channel.Send({kDirectoryReplyMsg, kDriveListReply, 0, kDrives, {}});
  }
}

void FileTransfer::SendListing() {
  const std::string folder(currentDir.data());
  const std::string name = "[" + folder + "]";
  channel.Send({kDirectoryReplyMsg, kFolderNameReply, 0, TextBytes(name), {}});
  const auto pattern = DevicePath(folder + "*");
  platform::WIN32_FIND_DATAW entry{};
  const platform::HANDLE search =
      pattern ? platform::FindFirstFileW(pattern->c_str(), &entry) : platform::INVALID_HANDLE_VALUE;
  if (search != platform::INVALID_HANDLE_VALUE) {
    do {
      const auto record = BuildEntryRecord(entry);
      channel.Send({kDirectoryReplyMsg, kEntryReply, 0, record, {}});
    } while (channel.Open() && platform::FindNextFileW(search, &entry));
  }
  channel.Send({kDirectoryReplyMsg, kEndOfListingReply, 0, {}, {}});
  if (search != platform::INVALID_HANDLE_VALUE) platform::FindClose(search);
}

void FileTransfer::HandleFileRequest(uint32_t size, std::span<const uint8_t> data) {
  const std::string path = TakePath(RequestText(data));
  // One file per connection: an upload still open gives way and is discarded.
  transferFile.Close();
  uploadFailed = false;
  const auto wide = DevicePath(path);
  const platform::HANDLE file =
      wide ? platform::CreateFileW(wide->c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ,
                                   nullptr, platform::OPEN_EXISTING, 0, nullptr)
           : platform::INVALID_HANDLE_VALUE;
  if (file == platform::INVALID_HANDLE_VALUE) {
    // No end of file follows an open failure.
    channel.Send({kFileHeaderMsg, 0, kFailedSize, kPlaceholderText, {}});
    return;
  }
  transferFile.OpenForReading(file);
  // The size as the file search reports it.
  uint32_t fileSize = 0;
  uint32_t sizeHigh = 0;
  platform::WIN32_FIND_DATAW found{};
  const platform::HANDLE search = platform::FindFirstFileW(wide->c_str(), &found);
  if (search != platform::INVALID_HANDLE_VALUE) {
    fileSize = found.nFileSizeLow;
    sizeHigh = found.nFileSizeHigh;
    platform::FindClose(search);
  }
  // The header has 32 bits for the size: a viewer would take the low bits for
  // the whole file and then be sent gigabytes more. Such a file is not sent.
  if (sizeHigh != 0) {
    transferFile.Close();
    channel.Send({kFileHeaderMsg, 0, kFailedSize, kPlaceholderText, {}});
    DebugPrint(L"#VNCv3_6 file of 4 GB or more not sent!\n");
    return;
  }
  // The size once more behind the path, low byte first, as part of the header.
  const auto trailer = LittleEndianU32(fileSize);
  channel.Send({kFileHeaderMsg, 0, fileSize, TextBytes(path), trailer});
  const bool whole = SendBlocks(size != 0, fileSize);
  // The end of file tells the viewer it has the whole file; a download cut
  // short ends with an abort instead, which the viewer takes for a failed
  // transfer and so keeps no short file as if it were complete.
  const uint8_t end = whole ? kEndOfFileMsg : kAbortFileTransferMsg;
  if (channel.Open()) channel.Send({end, 0, 0, {}, {}});
  transferFile.Close();
}

bool FileTransfer::SendBlocks(bool compressed, uint32_t announced) {
  std::array<uint8_t, kBlockSize> block;
  if (compressed && !compressor) compressor = std::make_unique<BlockCompressor>();
  uint64_t sent = 0;
  // A connection that has closed reads no more of the file: its writes go
  // nowhere.
  while (channel.Open()) {
    platform::DWORD n = 0;
    if (!platform::ReadFile(transferFile.Handle(), block.data(), kBlockSize, &n, nullptr)) {
      DebugPrint(L"#VNCv3_6 read from file failed!\n");
      return false;
    }
    if (n == 0) {
      // Shorter than its header said: made smaller while it was being sent.
      if (sent < announced) DebugPrint(L"#VNCv3_6 file shrank while being sent!\n");
      return sent >= announced;
    }
    sent += n;
    const std::span<const uint8_t> read(block.data(), n);
    const auto packed = compressed ? compressor->Compress(read) : std::nullopt;
    if (packed) {
      channel.Send({kFilePacketMsg, 0, kCompressedBlock, *packed, {}});
    } else {
      channel.Send({kFilePacketMsg, 0, kRawBlock, read, {}});
    }
  }
  return false;
}

}  // namespace quillora::filetransfer
