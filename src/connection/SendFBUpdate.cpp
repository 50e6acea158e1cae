// The framebuffer update sender: one full-screen rectangle whenever the
// screen changed, and for the first six updates of a connection regardless.
//
// UpdateThread tests, grabs and encodes (the encoded form shared with every
// viewer of the same format in the pass); the connection's own sender thread
// writes it, so a viewer that stops reading holds up nobody else. A
// connection whose previous update is still going out is passed over before
// its grab: the change stays unseen by its frame source and goes out, newest
// frame first, once the viewer is ready.
#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"
#include "log/DebugLog.h"

namespace quillora {

namespace {
constexpr int kForcedUpdates = 6;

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
  if (!stream.load()) {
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

void VNCv3_6::EndUpdate() {
  {
    std::lock_guard lock(stateMutex);
    updateInProgress = 0;
  }
  updateEnded.notify_all();
}

}  // namespace quillora
