// RfbClient's file-transfer requests and the exchanges built from them.
#include "RfbClient.h"

namespace quillora::rfbclient {
namespace {

std::span<const uint8_t> Bytes(std::string_view text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string Describe(const FileTransferMsg& msg) {
  return "file-transfer reply " + std::to_string(msg.contentType) + "/" +
         std::to_string(msg.param) + " size " + std::to_string(msg.size) + " length " +
         std::to_string(msg.length);
}

}  // namespace

bool RfbClient::SendFileTransfer(uint8_t contentType, uint16_t param, uint32_t size,
                                 std::span<const uint8_t> data,
                                 std::optional<uint32_t> announcedLength) {
  return SendRaw(FileTransferMessage(contentType, param, size, data, announcedLength));
}

bool RfbClient::SendFileTransfer(uint8_t contentType, uint16_t param, uint32_t size,
                                 std::string_view text) {
  return SendFileTransfer(contentType, param, size, Bytes(text));
}

bool RfbClient::SendDirectoryRequest(std::string_view text) {
  return SendFileTransfer(kDirectoryRequestMsg, kDirectoryListing, 0, text);
}

bool RfbClient::SendDriveListRequest() {
  return SendFileTransfer(kDirectoryRequestMsg, kDriveList, 0, std::string_view{});
}

bool RfbClient::SendFileRequest(std::string_view path, bool compressed) {
  return SendFileTransfer(kFileRequestMsg, 0, compressed ? 1 : 0, path);
}

bool RfbClient::SendFileOffer(std::string_view text, uint32_t trailer) {
  return SendRaw(FileTransferMessage(kFileTransferOfferMsg, 0, 0, Bytes(text), std::nullopt,
                                     trailer));
}

bool RfbClient::SendFilePacket(std::span<const uint8_t> block, bool compressed) {
  if (!compressed) {
    return SendFileTransfer(kFilePacketMsg, 0, 0, block);
  }
  return SendFileTransfer(kFilePacketMsg, 0, kPacketCompressed, CompressBlock(block));
}

bool RfbClient::SendEndOfFile() {
  return SendFileTransfer(kEndOfFileMsg, 0, 0, std::string_view{});
}

bool RfbClient::SendAbortFileTransfer(uint16_t param) {
  return SendFileTransfer(kAbortFileTransferMsg, param, 0, std::string_view{});
}

bool RfbClient::SendFileCommand(uint16_t param, std::string_view text) {
  return SendFileTransfer(kFileCommandMsg, param, 0, text);
}

bool RfbClient::ReadFileTransferReply(FileTransferMsg& msg, std::vector<uint8_t>* raw,
                                      std::optional<Millis> timeout) {
  const auto deadline = DeadlineFor(timeout);
  ServerMessage m;
  do {
    const auto left = std::max(Millis{0}, std::chrono::ceil<Millis>(deadline - Clock::now()));
    if (!ReadServerMessage(m, raw, left)) {
      return false;
    }
  } while (m.type != kMsgFileTransfer);
  msg = std::move(m.file);
  return true;
}

bool RfbClient::ListDirectory(std::string_view text, DirectoryListing& listing,
                              std::optional<Millis> timeout) {
  listing = DirectoryListing{};
  if (!SendDirectoryRequest(text)) {
    return false;
  }
  FileTransferMsg msg;
  if (!ReadFileTransferReply(msg, nullptr, timeout)) {
    return false;
  }
  if (msg.contentType != kDirectoryReplyMsg || msg.param != kDirectoryListing) {
    return Fail(IoStatus::kProtocol, Describe(msg) + " where the folder name was due");
  }
  listing.folder = msg.Text();
  for (;;) {
    if (!ReadFileTransferReply(msg, nullptr, timeout)) {
      return false;
    }
    if (msg.contentType == kDirectoryReplyMsg && msg.param == kEndOfListing) {
      return true;
    }
    DirectoryEntry entry;
    std::string error;
    if (msg.contentType != kDirectoryReplyMsg || msg.param != kDirectoryEntry ||
        !ParseDirectoryEntry(msg.data, entry, error)) {
      return Fail(IoStatus::kProtocol, Describe(msg) + " inside a listing " + error);
    }
    listing.entries.push_back(std::move(entry));
  }
}

bool RfbClient::Download(std::string_view path, bool compressed, DownloadResult& result,
                         std::optional<Millis> timeout) {
  result = DownloadResult{};
  if (!SendFileRequest(path, compressed) ||
      !ReadFileTransferReply(result.header, nullptr, timeout)) {
    return false;
  }
  if (result.header.contentType != kFileHeaderMsg) {
    return Fail(IoStatus::kProtocol, Describe(result.header) + " where the file header was due");
  }
  if (result.header.size == kFailedSize) {
    return true;
  }
  result.opened = true;
  // Only the size's low 32 bits travel; more than that and a block besides
  // means the server does not stop.
  const uint64_t most = uint64_t{result.header.size} + kFileBlockSize;
  for (;;) {
    FileTransferMsg msg;
    if (!ReadFileTransferReply(msg, nullptr, timeout)) {
      return false;
    }
    if (msg.contentType == kEndOfFileMsg) {
      return true;
    }
    if (msg.contentType == kAbortFileTransferMsg) {
      result.aborted = true;
      return true;
    }
    if (msg.contentType != kFilePacketMsg) {
      return Fail(IoStatus::kProtocol, Describe(msg) + " inside a download");
    }
    std::vector<uint8_t> block;
    if (msg.size == kPacketCompressed) {
      if (!DecompressBlock(msg.data, kFileBlockSize, block)) {
        return Fail(IoStatus::kProtocol, Describe(msg) + ": not one zlib stream of a block");
      }
    } else {
      block = msg.data;
    }
    result.content.insert(result.content.end(), block.begin(), block.end());
    result.packets.push_back(std::move(msg));
    if (result.content.size() > most) {
      return Fail(IoStatus::kProtocol, "download runs past the file's size");
    }
  }
}

bool RfbClient::Upload(std::string_view path, std::span<const uint8_t> content, bool compressed,
                       std::optional<Millis> timeout) {
  // The trailer comes back in the accepted reply's size field.
  constexpr uint32_t kTrailer = 0x51554C4C;
  FileTransferMsg reply;
  if (!SendFileOffer(path, kTrailer) || !ReadFileTransferReply(reply, nullptr, timeout)) {
    return false;
  }
  if (reply.contentType != kOfferReplyMsg || reply.size != kTrailer) {
    return Fail(IoStatus::kProtocol, Describe(reply) + ": the offer was refused");
  }
  for (std::size_t at = 0; at < content.size(); at += kFileBlockSize) {
    const auto block = content.subspan(at, std::min(kFileBlockSize, content.size() - at));
    const bool smaller = compressed && CompressBlock(block).size() < block.size();
    if (!SendFilePacket(block, smaller)) {
      return false;
    }
  }
  return SendEndOfFile();
}

}  // namespace quillora::rfbclient
