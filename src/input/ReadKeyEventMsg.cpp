// KeyEvent: down flag, 2 padding bytes, keysym.
#include <array>

#include "connection/VNCConnection.h"
#include "input/Keys.h"

namespace quillora {

bool VNCConnection::ReadKeyEventMsg() {
  const uint8_t down = ReadU8();
  std::array<uint8_t, 2> padding{};
  ReceiveExact(padding.data(), 2);
  const uint32_t keysym = ReadU32();
  // A message cut short has closed the connection; its fields mean nothing.
  if (IsActive()) InjectKeysym(keysym, down != 0);
  return true;
}

}  // namespace quillora
