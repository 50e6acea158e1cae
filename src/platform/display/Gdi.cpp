#include "platform/display/Gdi.h"

#include <cstring>
#include <new>

#include "platform/Faults.h"

namespace platform {

struct DeviceContext {
  std::shared_ptr<DisplayDevice> device;
};

HDC GetDC(HWND /*window*/) {
  if (faults().getDC) return nullptr;
  return new (std::nothrow) DeviceContext{CurrentDisplay()};
}

int ReleaseDC(HWND /*window*/, HDC dc) {
  delete dc;
  return 1;
}

int ExtEscape(HDC dc, int escape, int /*inputSize*/, const char* /*input*/, int outputSize,
              char* output) {
  if (dc == nullptr || escape != GETRAWFRAMEBUFFER) return -1;
  if (output == nullptr || outputSize < static_cast<int>(sizeof(RawFrameBufferInfo))) return -1;
  if (faults().escape) return 0;
  RawFrameBufferInfo info{};
  if (!dc->device->RawFrameBuffer(info)) return 0;
  if (int code = faults().formatCode; code >= 0) info.wFormat = static_cast<uint16_t>(code);
  std::memcpy(output, &info, sizeof info);
  return 1;
}

FrameMemoryLock::FrameMemoryLock(HDC dc) : device(dc ? dc->device.get() : nullptr) {
  if (device) device->LockFrame();
}

void FrameMemoryLock::Unlock() {
  if (device) std::exchange(device, nullptr)->UnlockFrame();
}

}  // namespace platform
