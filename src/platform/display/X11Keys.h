// Virtual keys back into X keysyms, and keysyms into the keycodes of the
// server's keymap.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// The keysym a virtual key types without modifiers on a US keyboard: letter
// keys their small letters, punctuation keys their unshifted characters,
// generic Shift, Control and Alt their left keys. 0 for a key with none.
uint32_t KeysymOfVirtualKey(uint8_t vk);

// The keysyms whose keys together make up a virtual key's state: both Shift
// keys for VK_SHIFT, and so on; otherwise the key's own keysym.
std::vector<uint32_t> KeysymsForKeyState(uint8_t vk);

// The core keyboard mapping: for each keycode from minKeycode on, perKeycode
// keysyms (group 1 unshifted first), 0 where there is none.
class Keymap {
 public:
  void Assign(int minKeycode, int perKeycode, std::vector<uint32_t> keysyms);
  bool Empty() const { return keysyms.empty(); }

  // A keycode that carries the keysym, one where it needs no modifier first;
  // 0 when no key does.
  uint8_t KeycodeOf(uint32_t keysym) const;
  // The highest keycode that carries no keysym at all and is not in `taken`;
  // 0 when every key is in use.
  uint8_t SpareKeycode(std::span<const uint8_t> taken) const;

 private:
  int minKeycode = 0;
  int perKeycode = 0;
  std::vector<uint32_t> keysyms;
};

}  // namespace platform
