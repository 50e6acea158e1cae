// The file-transfer state of one UltraVNC connection and the handlers of the
// viewer's requests: directory listings and downloads, uploads and the three
// file commands. Runs on the connection's ClientThread; one transfer at a time.
//
// An upload goes to a pending file that only its end of file puts in place,
// so an abort, a new offer, a download, the end of the connection or a crash
// leaves the old file (or none) and never a part of the new one. An upload
// that loses a block (a failed write, a packet that does not decompress) is
// discarded at once and told to the viewer with an abort; the rest of its
// packets are dropped until its end.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "connection/filetransfer/Blocks.h"
#include "connection/filetransfer/CurrentDir.h"
#include "connection/filetransfer/FileTransferChannel.h"
#include "platform/Handles.h"

namespace quillora::filetransfer {

// The one open file of a connection: a download's source or an upload's
// pending file. Closing an unfinished upload discards it.
class TransferFile {
 public:
  TransferFile() = default;
  TransferFile(const TransferFile&) = delete;
  TransferFile& operator=(const TransferFile&) = delete;
  ~TransferFile() { Close(); }

  void OpenForReading(platform::HANDLE file);
  void OpenPending(platform::HANDLE file);
  bool IsOpen() const { return handle != nullptr; }
  platform::HANDLE Handle() const { return handle; }
  // Puts an upload in place and closes it; false when that failed.
  bool Commit();
  // Closes it; an upload not committed is discarded.
  void Close();

 private:
  platform::HANDLE handle = nullptr;
  bool pending = false;
};

class FileTransfer {
 public:
  explicit FileTransfer(FileTransferChannel& channel);

  // True for the content types that have a handler; the others are read
  // whole and dropped.
  static bool Handles(uint8_t contentType);
  // Routes a received message to its handler.
  void Handle(uint8_t contentType, uint16_t param, uint32_t size, std::span<const uint8_t> data);

  void HandleDirectoryRequest(uint16_t param, std::span<const uint8_t> data);
  void HandleFileRequest(uint32_t size, std::span<const uint8_t> data);
  void HandleOffer(std::span<const uint8_t> data);
  void HandleFilePacket(uint32_t size, std::span<const uint8_t> data);
  void HandleEndOfFile();
  void HandleAbort(uint16_t param);
  void HandleFileCommand(uint16_t param, std::span<const uint8_t> data);

  // The connection has ended: an upload still open is discarded.
  void EndTransfer() {
    transferFile.Close();
    uploadFailed = false;
  }

  const char* CurrentDir() const { return currentDir.data(); }
  uint32_t OfferTrailer() const { return offerTrailer; }
  bool TransferOpen() const { return transferFile.IsOpen(); }

 private:
  void SendListing();
  // True when the whole file went out: `announced` bytes read and then its end.
  bool SendBlocks(bool compressed, uint32_t announced);
  // Ends the upload at its first lost block: one record, the pending file
  // discarded, the failure sent.
  void FailUpload(const wchar_t* record);

  FileTransferChannel& channel;
  CurrentDirField currentDir{};
  TransferFile transferFile;
  uint32_t offerTrailer = 0;
  // An upload failed and not yet ended by its end of file or an abort.
  bool uploadFailed = false;
  // Made on first use and reused for every block and packet after it.
  std::unique_ptr<BlockCompressor> compressor;
  std::unique_ptr<PacketInflater> inflater;
};

}  // namespace quillora::filetransfer
