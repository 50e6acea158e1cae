// The one write path of framebuffer updates, for both classes: the 16-byte
// header and the pixel data as one message under sendMutex, on the
// connection's sender thread. What differs between the classes (pieces with
// waits for room or one write, their records) is an UpdatePolicy.
#include <array>

#include "connection/VNCConnection.h"
#include "log/DebugLog.h"
#include "wire/Messages.h"

namespace quillora {

namespace {
constexpr int kUpdateHeaderSize = static_cast<int>(FramebufferUpdateHeader::kWireSize);

using UpdateHeader = std::array<uint8_t, kUpdateHeaderSize>;

// The count and the first rectangle; a full-screen one goes out with the
// frame's size as its low 16 bits.
UpdateHeader BuildUpdateHeader(const EncodedUpdate& update) {
  FramebufferUpdateHeader header;
  header.rectangles = static_cast<uint16_t>(update.Rectangles());
  header.x = static_cast<uint16_t>(update.X());
  header.y = static_cast<uint16_t>(update.Y());
  header.width = static_cast<uint16_t>(update.Width());
  header.height = static_cast<uint16_t>(update.Height());
  header.encoding = update.AnnouncedEncoding();
  return header.ToBytes();
}
}  // namespace

bool VNCConnection::WriteUpdate(const EncodedUpdate& update, const UpdatePolicy& policy) {
  ByteStream* s = stream.load();
  if (!s) {
    Close();
    return false;
  }
  std::lock_guard lock(sendMutex);
  const UpdateHeader header = BuildUpdateHeader(update);
  const auto data = update.Bytes();
  // The header and every piece but the last may wait in the system for the
  // next: the pieces stay what they are, but they leave in full segments.
  const bool more = !data.empty() && s->MayHoldBack(data.size() + kUpdateHeaderSize);
  // A short write has left part of a header on the stream: the viewer could
  // never read it in step again.
  if (s->WriteAll(header, more) != kUpdateHeaderSize) {
    Close();
    if (policy.headerFailure) DebugPrint(policy.headerFailure);
    return false;
  }
  const int size = static_cast<int>(data.size());
  if (policy.recordSize) DebugPrintf(L"#40 FBUpdate: package size:%d\n", size);
  if (!policy.pieces) {
    // A connection closed meanwhile sends no pixel data; a short write closes it.
    return IsActive() && SendData(data.data(), size) == size;
  }
  switch (s->WritePieces(data, *policy.pieces, more)) {
    case PiecesEnd::kWritten:
      return true;
    case PiecesEnd::kWaitFailed:
      Close();
      DebugPrint(L"#4: Send error transmitting update image data\n");
      return false;
    case PiecesEnd::kGaveUp:
      DebugPrint(L"#42: Viewer stopped reading, closing connection\n");
      Close();
      return false;
    case PiecesEnd::kWriteFailed:
      DebugPrint(L"#2: Send error while sending update image data\n");
      Close();
      return false;
  }
  return false;
}

}  // namespace quillora
