// A device's own key state: a key is down between its press and its release.
// The generic modifier keys (Shift, Control, Alt) act on their left key and
// report either of their two keys.
#pragma once

#include <array>
#include <cstdint>

#include "platform/input/Input.h"

namespace platform {

// The key an event for `vk` acts on.
constexpr uint8_t LeftKeyOf(uint8_t vk) {
  switch (vk) {
    case VK_SHIFT: return VK_LSHIFT;
    case VK_CONTROL: return VK_LCONTROL;
    case VK_MENU: return VK_LMENU;
    default: return vk;
  }
}

class KeyState {
 public:
  // Sets the state of the key `vk` acts on; false when it was so already.
  bool Set(uint8_t vk, bool down) {
    bool& state = keys[LeftKeyOf(vk)];
    if (state == down) return false;
    state = down;
    return true;
  }
  bool IsDown(uint8_t vk) const {
    switch (vk) {
      case VK_SHIFT: return keys[VK_LSHIFT] || keys[VK_RSHIFT];
      case VK_CONTROL: return keys[VK_LCONTROL] || keys[VK_RCONTROL];
      case VK_MENU: return keys[VK_LMENU] || keys[VK_RMENU];
      default: return keys[vk];
    }
  }

 private:
  std::array<bool, 256> keys{};
};

}  // namespace platform
