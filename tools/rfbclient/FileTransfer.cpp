#include "FileTransfer.h"

#include <zlib.h>

#include <array>

namespace quillora::rfbclient {
namespace {

constexpr std::size_t kEntryNameOffset = 44;
constexpr std::size_t kEntryNameField = 260;

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t BigU32(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

uint32_t LittleU32(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint32_t>(b[at + 3]) << 24 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 1]) << 8 | b[at];
}

uint64_t LittleU64(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint64_t>(LittleU32(b, at + 4)) << 32 | LittleU32(b, at);
}

}  // namespace

std::vector<uint8_t> FileTransferMessage(uint8_t contentType, uint16_t param, uint32_t size,
                                         std::span<const uint8_t> data,
                                         std::optional<uint32_t> announcedLength,
                                         std::optional<uint32_t> trailer) {
  std::vector<uint8_t> m{kMsgFileTransfer, contentType, static_cast<uint8_t>(param),
                         static_cast<uint8_t>(param >> 8)};
  PutU32(m, size);
  PutU32(m, announcedLength.value_or(static_cast<uint32_t>(data.size())));
  m.insert(m.end(), data.begin(), data.end());
  if (trailer) PutU32(m, *trailer);
  return m;
}

std::vector<uint8_t> FileTransferMessage(uint8_t contentType, uint16_t param, uint32_t size,
                                         std::string_view text) {
  return FileTransferMessage(
      contentType, param, size,
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool DecodeFileTransferMsg(ByteSource& in, FileTransferMsg& msg, std::string& error) {
  std::array<uint8_t, kFileTransferHeaderSize - 1> h{};
  if (!in.ReadExact(h)) {
    error = "file-transfer header cut short";
    return false;
  }
  msg = FileTransferMsg{};
  msg.contentType = h[0];
  msg.param = static_cast<uint16_t>(h[1] | h[2] << 8);
  msg.size = BigU32(h, 3);
  msg.length = BigU32(h, 7);
  const std::string what = "file-transfer message " + std::to_string(msg.contentType) + "/" +
                           std::to_string(msg.param);
  if (msg.length > kMaxFileTransferData) {
    error = what + " announces " + std::to_string(msg.length) + " data bytes";
    return false;
  }
  if (msg.contentType != kEndOfFileMsg) {
    msg.data.resize(msg.length);
    if (!in.ReadExact(msg.data)) {
      error = what + ": data cut short";
      return false;
    }
  }
  if (msg.contentType == kFileHeaderMsg && msg.size != kFailedSize) {
    std::array<uint8_t, 4> t{};
    if (!in.ReadExact(t)) {
      error = what + ": the header's trailing size is missing";
      return false;
    }
    msg.headerTrailer = LittleU32(t, 0);
  }
  return true;
}

bool ParseDirectoryEntry(std::span<const uint8_t> record, DirectoryEntry& entry,
                         std::string& error) {
  if (record.size() != kDirectoryEntrySize) {
    error = "directory entry of " + std::to_string(record.size()) + " bytes";
    return false;
  }
  entry.attributes = LittleU32(record, 0);
  entry.creationTime = LittleU64(record, 4);
  entry.accessTime = LittleU64(record, 12);
  entry.writeTime = LittleU64(record, 20);
  entry.size = static_cast<uint64_t>(LittleU32(record, 28)) << 32 | LittleU32(record, 32);
  entry.objectId = LittleU32(record, 36);
  const auto field = record.subspan(kEntryNameOffset, kEntryNameField);
  std::size_t n = 0;
  while (n < field.size() && field[n] != 0) ++n;
  entry.name.assign(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(n));
  return true;
}

std::vector<uint8_t> CompressBlock(std::span<const uint8_t> block) {
  uLongf capacity = compressBound(static_cast<uLong>(block.size()));
  std::vector<uint8_t> out(capacity);
  if (compress(out.data(), &capacity, block.data(), static_cast<uLong>(block.size())) != Z_OK) {
    return {};
  }
  out.resize(capacity);
  return out;
}

bool DecompressBlock(std::span<const uint8_t> stream, std::size_t capacity,
                     std::vector<uint8_t>& out) {
  out.resize(capacity);
  uLongf produced = static_cast<uLongf>(capacity);
  if (uncompress(out.data(), &produced, stream.data(), static_cast<uLong>(stream.size())) !=
      Z_OK) {
    out.clear();
    return false;
  }
  out.resize(produced);
  return true;
}

}  // namespace quillora::rfbclient
