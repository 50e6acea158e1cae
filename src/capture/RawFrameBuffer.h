// Capture through the display driver's raw frame-buffer escape: the frame
// memory is read where it lies.
#pragma once

#include <vector>

#include "capture/FrameBuffer.h"
#include "platform/display/Gdi.h"

namespace quillora {

class RawFrameBuffer : public FrameBuffer {
 public:
  bool Init(platform::HWND window) override;

 protected:
  bool Refresh() override;
  void EndRefresh() override;

 private:
  // The device context of Init, held for the source's whole life: the frame
  // memory belongs to its device, which must outlive every read of it even
  // when the screen is replaced or closed meanwhile.
  platform::ScreenDC screen;
  const uint8_t* frameMemory = nullptr;
  // Held from a successful Refresh until the comparison and copy are done.
  platform::FrameMemoryLock frameLock;
  // Frame memory whose rows are not packed 2-byte pixels is gathered here.
  std::vector<uint16_t> packed;
};

}  // namespace quillora
