// PointerEvent: button mask, x, y.
#include "connection/VNCConnection.h"
#include "input/Pointer.h"

namespace quillora {

bool VNCConnection::ReadPointerEventMsg() {
  const uint8_t mask = ReadU8();
  const uint16_t x = ReadU16();
  const uint16_t y = ReadU16();
  if (IsActive()) {
    InjectPointerEvent(mask, x, y, frameBuffer->Width(), frameBuffer->Height(), buttonMask);
  }
  return true;
}

}  // namespace quillora
