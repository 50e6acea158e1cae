#include "platform/input/Input.h"

#include "platform/display/DisplayDevice.h"

namespace platform {

void keybd_event(uint8_t vk, uint8_t scan, uint32_t flags, uintptr_t /*extraInfo*/) {
  CurrentDisplay()->KeyEvent({vk, scan, flags & KEYEVENTF_KEYUP});
}

int16_t GetAsyncKeyState(int vk) {
  if (vk < 0 || vk > 0xFF) return 0;
  return CurrentDisplay()->IsKeyDown(static_cast<uint8_t>(vk)) ? static_cast<int16_t>(0x8000)
                                                               : 0;
}

int AbsoluteToPixel(uint32_t absolute, int size) {
  if (size <= 0) return 0;
  const uint32_t factor = kAbsoluteRange / static_cast<uint32_t>(size);
  if (factor == 0) return static_cast<int>(absolute);
  return static_cast<int>((static_cast<uint64_t>(absolute) + factor / 2) / factor);
}

void mouse_event(uint32_t flags, uint32_t dx, uint32_t dy, uint32_t /*data*/,
                 uintptr_t /*extraInfo*/) {
  auto device = CurrentDisplay();
  PointerEventRecord event{flags, dx, dy, static_cast<int>(dx), static_cast<int>(dy)};
  if (flags & MOUSEEVENTF_ABSOLUTE) {
    event.x = AbsoluteToPixel(dx, device->Width());
    event.y = AbsoluteToPixel(dy, device->Height());
  }
  device->PointerEvent(event);
}

}  // namespace platform
