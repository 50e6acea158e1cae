// KeyEvent: down flag, 2 padding bytes, keysym.
#include "connection/ReceiveMessage.h"
#include "input/Keys.h"

namespace quillora {

bool VNCConnection::ReadKeyEventMsg() {
  const auto message = ReceiveMessage<KeyEventMsg>(*this);
  // A message cut short has closed the connection; its fields mean nothing.
  if (IsActive()) InjectKeysym(message.keysym, message.down != 0);
  return true;
}

}  // namespace quillora
