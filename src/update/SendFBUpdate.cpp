// The framebuffer update sender: one full-screen rectangle whenever the
// screen changed, and for the first six updates of a connection regardless.
#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"
#include "log/DebugLog.h"
#include "update/Encoders.h"
#include "update/TranslatePixels.h"
#include "wire/Messages.h"

namespace quillora {

namespace {
constexpr int kForcedUpdates = 6;
constexpr int kUpdateHeaderSize = static_cast<int>(FramebufferUpdateHeader::kWireSize);
constexpr size_t kPieceSize = 1500;
constexpr long kWriteWaitSeconds = 5;
// Six 5-second waits in a row: the viewer has stopped reading for 30 seconds.
constexpr int kMaxWriteTimeouts = 6;

using UpdateHeader = std::array<uint8_t, kUpdateHeaderSize>;

// The encoding a rectangle announces: an encoding with no encoder is served as Raw.
uint8_t AnnouncedEncoding(uint8_t encoding) {
  return encoding == kEncodingHextile ? kEncodingHextile : kEncodingRaw;
}

// One full-screen rectangle; the frame's size goes out as its low 16 bits.
UpdateHeader BuildUpdateHeader(int width, int height, uint8_t encoding) {
  FramebufferUpdateHeader header;
  header.width = static_cast<uint16_t>(width);
  header.height = static_cast<uint16_t>(height);
  header.encoding = encoding;
  return header.ToBytes();
}

// The translated frame and its encoded form; for Raw they are one buffer.
struct Payload {
  std::unique_ptr<uint8_t[]> translated;
  EncodedFrame encoded;
};

Payload Encode(const uint16_t* frame, int width, int height, const PixelFormat& format,
               uint8_t encoding) {
  Payload payload;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t bytes = pixels * static_cast<size_t>(format.BytesPerPixel());
  payload.translated.reset(new (std::nothrow) uint8_t[bytes]);
  if (!payload.translated) return payload;
  TranslatePixels({payload.translated.get(), bytes}, {frame, pixels}, format);
  payload.encoded = EncodeFrame(encoding, {payload.translated.get(), bytes},
                                format.BytesPerPixel(), width, height);
  return payload;
}

// Grabs the screen; true when an update is due: the screen changed, or the
// connection has had fewer than six updates so far.
bool UpdateDue(FrameBuffer& source, int32_t updateCount, const uint16_t** frame) {
  const bool changed = source.Grab(frame);
  return changed || updateCount < kForcedUpdates;
}

// Nothing the translator did not write may go out: a pixel size it has no
// rule for ends the connection before any byte of the update is sent.
bool RefuseUnservableFormat(VNCConnection& connection, const PixelFormat& format) {
  if (format.IsServed()) return false;
  DebugPrintf(L"#7 Pixel format not served: %d bits per pixel, closing connection\n",
              format.bitsPerPixel);
  connection.Close();
  return true;
}
}  // namespace

int VNCv3_3::SendFBUpdate() {
  std::lock_guard lock(sendMutex);
  if (!updatesEnabled) return 0;
  const uint16_t* frame = nullptr;
  if (!UpdateDue(*frameBuffer, updateCount, &frame)) return 0;
  const platform::SOCKET s = socket.load();
  if (s == platform::INVALID_SOCKET) {
    Close();
    return 0;
  }
  if (RefuseUnservableFormat(*this, pixelFormat)) return 0;

  const int width = frameBuffer->Width();
  const int height = frameBuffer->Height();
  const UpdateHeader header = BuildUpdateHeader(width, height, AnnouncedEncoding(*encoding));
  lastSend = platform::send(s, header.data(), kUpdateHeaderSize, 0);
  if (lastSend == platform::SOCKET_ERROR) {
    Close();
    DebugPrint(L"#1: Error sending fb update header");
    return 0;
  }

  const Payload payload = Encode(frame, width, height, pixelFormat, *encoding);
  if (!payload.encoded.Valid()) {
    DebugPrint(L"#3: Out of memory for update image data\n");
    Close();
    return 0;
  }
  const auto data = payload.encoded.Bytes();
  DebugPrintf(L"#40 FBUpdate: package size:%d\n", static_cast<int>(data.size()));
  const int sent = SendPieces(data.data(), data.size());
  if (sent < 0) return 0;
  ++updateCount;
  return sent;
}

int VNCv3_3::SendPieces(const uint8_t* data, size_t size) {
  const platform::SOCKET s = socket.load();
  lastSend = 0;
  size_t position = 0;
  int timeouts = 0;
  while (position < size) {
    const int ready = platform::SelectWritable(s, kWriteWaitSeconds, 0);
    if (ready == platform::SOCKET_ERROR) {
      Close();
      DebugPrint(L"#4: Send error transmitting update image data\n");
      return -1;
    }
    if (ready == 0) {
      DebugPrint(L"#41: time limit expired\n");
      if (++timeouts == kMaxWriteTimeouts) {
        DebugPrint(L"#42: Viewer stopped reading, closing connection\n");
        Close();
        return -1;
      }
      continue;
    }
    timeouts = 0;
    const size_t piece = std::min(kPieceSize, size - position);
    lastSend = platform::send(s, data + position, static_cast<int>(piece), 0);
    if (lastSend == platform::SOCKET_ERROR) {
      DebugPrint(L"#2: Send error while sending update image data\n");
      Close();
      return -1;
    }
    position += static_cast<size_t>(lastSend);
  }
  return static_cast<int>(position);
}

int VNCv3_6::SendFBUpdate() {
  // The send lock makes the test of updatesEnabled and the raising of
  // updateInProgress one step for the file-transfer side.
  std::lock_guard lock(sendMutex);
  if (!updatesEnabled) return 0;
  const uint16_t* frame = nullptr;
  if (!UpdateDue(*frameBuffer, updateCount, &frame)) return 0;
  if (RefuseUnservableFormat(*this, pixelFormat)) return 0;

  updateInProgress = 1;
  DebugPrint(L"#VNCv3_6 -> Sending FB Update!\n");
  const int width = frameBuffer->Width();
  const int height = frameBuffer->Height();
  const UpdateHeader header = BuildUpdateHeader(width, height, AnnouncedEncoding(*encoding));
  SendData(header.data(), kUpdateHeaderSize);
  // A failed header send has closed the connection: no pixel data follows.
  if (IsActive()) {
    const Payload payload = Encode(frame, width, height, pixelFormat, *encoding);
    if (payload.encoded.Valid()) {
      const auto data = payload.encoded.Bytes();
      SendData(data.data(), static_cast<int>(data.size()));
    } else {
      DebugPrint(L"#VNCv3_6 -> Out of memory for update image data\n");
      Close();
    }
  }
  ++updateCount;
  updateInProgress = 0;
  return 0;
}

}  // namespace quillora
