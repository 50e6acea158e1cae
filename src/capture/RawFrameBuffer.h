// Capture through the display driver's raw frame-buffer escape: the frame
// memory is read where it lies.
#pragma once

#include <vector>

#include "capture/FrameBuffer.h"

namespace quillora {

class RawFrameBuffer : public FrameBuffer {
 public:
  bool Init(platform::HWND window) override;

 protected:
  bool Refresh() override;

 private:
  const uint8_t* frameMemory_ = nullptr;
  // Frame memory whose rows are not packed 2-byte pixels is gathered here.
  std::vector<uint16_t> packed_;
};

}  // namespace quillora
