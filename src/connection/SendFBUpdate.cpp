// The framebuffer update sender: one full-screen rectangle whenever the
// screen changed, and for the first six updates of a connection regardless;
// in the changed-tiles mode, once the viewer has a whole picture, the
// changed tiles alone.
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

}  // namespace

void VNCConnection::SetUpdateMode(UpdateMode mode) {
  updateMode = mode;
  if (frameBuffer) frameBuffer->TrackChangedTiles(mode == UpdateMode::kChanged);
}

std::shared_ptr<const EncodedUpdate> VNCConnection::EncodeDueFrame(FrameCache& frames,
                                                                   const uint16_t* frame,
                                                                   int32_t updateCount) {
  Encoder* encoder = encoders.For(*encoding);
  if (!encoder) return nullptr;
  const FrameBuffer& source = *frameBuffer;
  const size_t pixels = static_cast<size_t>(source.Width()) * static_cast<size_t>(source.Height());
  // The forced updates and the first in a new format are whole, so that a
  // viewer always starts from a whole picture.
  const bool whole = updateMode == UpdateMode::kScreen || updateCount < kForcedUpdates || wholeNext;
  wholeNext = false;
  if (whole) return frames.Encode({frame, pixels}, source.Width(), source.Height(), pixelFormat, *encoder);
  const ChangedTiles& tiles = source.ChangedTileMap();
  MergeChangedTiles(tiles.Columns(), tiles.Rows(), ChangedTiles::kTileSide, source.Width(),
                    source.Height(), [&tiles](int c, int r) { return tiles.Tile(c, r); },
                    tileRuns, changedRects);
  // More rectangles than one update can count: the whole screen instead.
  std::span<const UpdateRect> rects = changedRects;
  if (rects.size() > kMaxUpdateRects) rects = {};
  return frames.Encode({frame, pixels}, source.Width(), source.Height(), rects, pixelFormat,
                       *encoder);
}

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
  auto update = EncodeDueFrame(frames, frame, updateCount);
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
  auto update = EncodeDueFrame(frames, frame, updateCount);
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
