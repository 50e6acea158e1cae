// The framebuffer update sender: one full-screen rectangle whenever the
// screen changed, and for the first six updates of a connection regardless.
//
// UpdateThread tests, grabs and encodes (the encoded form shared with every
// viewer of the same format in the pass); the connection's own sender thread
// writes it, so a viewer that stops reading holds up nobody else. A
// connection whose previous update is still going out is passed over before
// its grab: the change stays unseen by its frame source and goes out, newest
// frame first, once the viewer is ready.
#include <array>

#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"
#include "log/DebugLog.h"
#include "wire/Messages.h"

namespace quillora {

namespace {
constexpr int kForcedUpdates = 6;
constexpr int kUpdateHeaderSize = static_cast<int>(FramebufferUpdateHeader::kWireSize);

using UpdateHeader = std::array<uint8_t, kUpdateHeaderSize>;

// One full-screen rectangle; the frame's size goes out as its low 16 bits.
UpdateHeader BuildUpdateHeader(int width, int height, uint8_t encoding) {
  FramebufferUpdateHeader header;
  header.width = static_cast<uint16_t>(width);
  header.height = static_cast<uint16_t>(height);
  header.encoding = encoding;
  return header.ToBytes();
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

// Null when nothing could be encoded, the connection's own encoder included.
std::shared_ptr<const EncodedUpdate> EncodeGrabbed(FrameCache& frames, const FrameBuffer& source,
                                                   const uint16_t* frame,
                                                   const PixelFormat& format, Encoder* encoder) {
  if (!encoder) return nullptr;
  const size_t pixels = static_cast<size_t>(source.Width()) * static_cast<size_t>(source.Height());
  return frames.Encode({frame, pixels}, source.Width(), source.Height(), format, *encoder);
}
}  // namespace

bool VNCConnection::TakeDueFrame(int32_t updateCount, const uint16_t** frame,
                                 std::atomic<uint8_t>* inProgress) {
  std::lock_guard lock(stateMutex);
  if (!updatesEnabled) return false;
  if (inProgress) *inProgress = 1;
  const bool changed = frameBuffer->Grab(frame);
  return changed || updateCount < kForcedUpdates;
}

int VNCv3_3::SendFBUpdate(FrameCache& frames) {
  if (sender.Busy()) return 0;
  const uint16_t* frame = nullptr;
  if (!TakeDueFrame(updateCount, &frame, nullptr)) return 0;
  if (socket.load() == platform::INVALID_SOCKET) {
    Close();
    return 0;
  }
  if (RefuseUnservableFormat(*this, pixelFormat)) return 0;
  auto update = EncodeGrabbed(frames, *frameBuffer, frame, pixelFormat, encoders.For(*encoding));
  if (!update) {
    DebugPrint(L"#3: Out of memory for update image data\n");
    Close();
    return 0;
  }
  // The bytes handed to the sender; UpdateThread does not wait for them.
  const int size = static_cast<int>(update->Bytes().size());
  sender.Hand(std::move(update));
  return size;
}

void VNCv3_3::WriteUpdate(const EncodedUpdate& update) {
  const platform::SOCKET s = socket.load();
  if (s == platform::INVALID_SOCKET) {
    Close();
    return;
  }
  std::lock_guard lock(sendMutex);
  const UpdateHeader header =
      BuildUpdateHeader(update.Width(), update.Height(), update.AnnouncedEncoding());
  const auto data = update.Bytes();
  // The header and every piece but the last may wait in the system for the
  // next: the pieces stay what they are, but they leave in full segments.
  const int more = data.empty() ? 0 : platform::SendMoreFlag(s, data.size() + kUpdateHeaderSize);
  lastSend = platform::send(s, header.data(), kUpdateHeaderSize, more);
  // A short send has left part of a header on the stream: the viewer could
  // never read it in step again.
  if (lastSend != kUpdateHeaderSize) {
    Close();
    DebugPrint(L"#1: Error sending fb update header");
    return;
  }
  DebugPrintf(L"#40 FBUpdate: package size:%d\n", static_cast<int>(data.size()));
  if (SendPieces(s, data, more) < 0) return;
  ++updateCount;
}

int VNCv3_6::SendFBUpdate(FrameCache& frames) {
  if (sender.Busy()) return 0;
  const uint16_t* frame = nullptr;
  // The test of updatesEnabled and the raising of updateInProgress are one
  // step for the file-transfer side; the flag stays up until the update has
  // gone out.
  if (!TakeDueFrame(updateCount, &frame, &updateInProgress)) {
    EndUpdate();
    return 0;
  }
  if (RefuseUnservableFormat(*this, pixelFormat)) {
    EndUpdate();
    return 0;
  }
  DebugPrint(L"#VNCv3_6 -> Sending FB Update!\n");
  auto update = EncodeGrabbed(frames, *frameBuffer, frame, pixelFormat, encoders.For(*encoding));
  if (!update) {
    DebugPrint(L"#VNCv3_6 -> Out of memory for update image data\n");
    Close();
    ++updateCount;
    EndUpdate();
    return 0;
  }
  sender.Hand(std::move(update));
  return 0;
}

void VNCv3_6::WriteUpdate(const EncodedUpdate& update) {
  {
    std::lock_guard lock(sendMutex);
    const UpdateHeader header =
        BuildUpdateHeader(update.Width(), update.Height(), update.AnnouncedEncoding());
    const auto data = update.Bytes();
    const platform::SOCKET s = socket.load();
    const int more = data.empty() || s == platform::INVALID_SOCKET
                         ? 0
                         : platform::SendMoreFlag(s, data.size() + kUpdateHeaderSize);
    SendData(header.data(), kUpdateHeaderSize, more);
    // A failed header send has closed the connection: no pixel data follows.
    if (IsActive()) SendData(data.data(), static_cast<int>(data.size()));
  }
  ++updateCount;
  EndUpdate();
}

void VNCv3_6::EndUpdate() {
  {
    std::lock_guard lock(stateMutex);
    updateInProgress = 0;
  }
  updateEnded.notify_all();
}

}  // namespace quillora
