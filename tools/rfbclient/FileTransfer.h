// The viewer side of UltraVNC's file-transfer extension (message type 7 in
// both directions), as a server for RFB 3.4 viewers speaks it. Knows nothing
// of sockets: messages are built as bytes and read from any ByteSource.
//
// Layout after the type byte: content type (u8), content parameter (u16,
// little-endian, the one such field in RFB), size (u32 big-endian), length
// (u32 big-endian), then `length` data bytes. Two traps: an EndOfFileMsg
// carries no data whatever its length says, and a download's FileHeaderMsg
// is followed by 4 more bytes, the size once more but little-endian, which
// the open-failure reply (the same content type, size all bits set) lacks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ByteSource.h"

namespace quillora::rfbclient {

inline constexpr uint8_t kMsgFileTransfer = 7;  // client and server message type alike
inline constexpr std::size_t kFileTransferHeaderSize = 12;  // type byte included

// Content types.
inline constexpr uint8_t kDirectoryRequestMsg = 1;
inline constexpr uint8_t kDirectoryReplyMsg = 2;
inline constexpr uint8_t kFileRequestMsg = 3;
inline constexpr uint8_t kFileHeaderMsg = 4;
inline constexpr uint8_t kFilePacketMsg = 5;
inline constexpr uint8_t kEndOfFileMsg = 6;
inline constexpr uint8_t kAbortFileTransferMsg = 7;
inline constexpr uint8_t kFileTransferOfferMsg = 8;
inline constexpr uint8_t kOfferReplyMsg = 9;
inline constexpr uint8_t kFileCommandMsg = 10;
inline constexpr uint8_t kCommandReplyMsg = 11;
inline constexpr uint8_t kAccessReplyMsg = 14;

// Parameters.
inline constexpr uint16_t kDirectoryListing = 1;  // request; also the folder-name reply
inline constexpr uint16_t kDriveList = 2;         // request
inline constexpr uint16_t kDirectoryEntry = 2;    // reply
inline constexpr uint16_t kDriveListReply = 3;
inline constexpr uint16_t kEndOfListing = 21;
inline constexpr uint16_t kAbortAskAccess = 2;  // an abort that is a question, answered by 14
inline constexpr uint16_t kCommandCreateFolder = 1;
inline constexpr uint16_t kCommandDelete = 4;
inline constexpr uint16_t kCommandRename = 5;
// The parameters of the command replies.
inline constexpr uint16_t kReplyCreateFolder = 4;
inline constexpr uint16_t kReplyDelete = 7;
inline constexpr uint16_t kReplyRename = 8;

inline constexpr uint32_t kFailedSize = 0xFFFFFFFF;
inline constexpr uint32_t kPacketCompressed = 1;  // FilePacketMsg size: the data is a zlib stream
inline constexpr std::size_t kFileBlockSize = 4096;
inline constexpr std::size_t kDirectoryEntrySize = 320;
// A reply announcing more data than this is treated as hostile, not read.
inline constexpr uint32_t kMaxFileTransferData = 1u << 20;

struct FileTransferMsg {
  uint8_t contentType = 0;
  uint16_t param = 0;
  uint32_t size = 0;
  uint32_t length = 0;
  std::vector<uint8_t> data;
  // The download header's 4 trailing bytes, read little-endian.
  std::optional<uint32_t> headerTrailer;

  std::string Text() const { return std::string(data.begin(), data.end()); }
};

// One viewer message. `announcedLength` replaces the true length in the
// header, for hostile tests; `trailer` is the 4 big-endian bytes an offer
// carries behind its data.
std::vector<uint8_t> FileTransferMessage(uint8_t contentType, uint16_t param, uint32_t size,
                                         std::span<const uint8_t> data,
                                         std::optional<uint32_t> announcedLength = std::nullopt,
                                         std::optional<uint32_t> trailer = std::nullopt);
std::vector<uint8_t> FileTransferMessage(uint8_t contentType, uint16_t param, uint32_t size,
                                         std::string_view text);

// A server file-transfer message whose type byte has been read. False, with
// the reason in `error`, when the source runs dry or the length is above
// kMaxFileTransferData.
bool DecodeFileTransferMsg(ByteSource& in, FileTransferMsg& msg, std::string& error);

// The 320-byte entry record of a directory reply; integers little-endian.
struct DirectoryEntry {
  uint32_t attributes = 0;
  uint64_t creationTime = 0;  // FILETIME: 100 ns intervals since 1601
  uint64_t accessTime = 0;
  uint64_t writeTime = 0;
  uint64_t size = 0;
  uint32_t objectId = 0;
  std::string name;  // up to the first zero byte of the 260-byte field

  bool IsFolder() const { return (attributes & 0x10) != 0; }
};
bool ParseDirectoryEntry(std::span<const uint8_t> record, DirectoryEntry& entry,
                         std::string& error);

// One block as a complete zlib stream (RFC 1950), default level.
std::vector<uint8_t> CompressBlock(std::span<const uint8_t> block);
// Decompresses one packet's zlib stream into at most `capacity` bytes.
bool DecompressBlock(std::span<const uint8_t> stream, std::size_t capacity,
                     std::vector<uint8_t>& out);

}  // namespace quillora::rfbclient
