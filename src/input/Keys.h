// Viewer key events, X keysyms as RFB carries them, turned into key events of
// the device's keyboard: special keys through a fixed table, printable
// characters through the US English layout with the Shift, Control and Alt
// keys set around each character as the layout needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillora {

struct SpecialKey {
  uint32_t keysym;
  uint8_t vk;
};

// A character-table entry: the virtual key in the low byte and these
// modifier bits in the high byte.
inline constexpr uint8_t kCharShift = 0x01;
inline constexpr uint8_t kCharControl = 0x02;
inline constexpr uint8_t kCharAlt = 0x04;

// The character table covers the codes from kFirstCharCode to kLastCharCode.
inline constexpr uint8_t kFirstCharCode = 0x20;
inline constexpr uint8_t kLastCharCode = 0x7F;

// Keys that are searched first, in order; the first entry of a keysym wins.
std::span<const SpecialKey> SpecialKeyTable();

// Entry i is the character kFirstCharCode + i.
std::span<const uint16_t> CharacterTable();

// Sends the press (down) or release of the key a keysym names. The modifiers
// a character needs are read from the device each time and put back after.
void InjectKeysym(uint32_t keysym, bool down);

}  // namespace quillora
