// PointerEvent: button mask, x, y.
#include "connection/ReceiveMessage.h"
#include "input/Pointer.h"

namespace quillora {

bool VNCConnection::ReadPointerEventMsg() {
  const auto message = ReceiveMessage<PointerEventMsg>(*this);
  // A message cut short has closed the connection; its fields mean nothing.
  if (IsActive()) {
    InjectPointerEvent(message.buttonMask, message.x, message.y, frameBuffer->Width(),
                       frameBuffer->Height(), buttonMask);
  }
  return true;
}

}  // namespace quillora
