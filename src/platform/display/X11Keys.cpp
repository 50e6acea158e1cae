#include "platform/display/X11Keys.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>

#include "platform/input/Input.h"

namespace platform {

namespace {

struct VirtualKeysym {
  uint8_t vk;
  uint32_t keysym;
};

// Keys that are not runs of letters, digits or function keys.
constexpr VirtualKeysym kNamedKeys[] = {
    {0x08, XK_BackSpace}, {0x09, XK_Tab},      {0x0C, XK_Clear},      {0x0D, XK_Return},
    {VK_SHIFT, XK_Shift_L}, {VK_CONTROL, XK_Control_L}, {VK_MENU, XK_Alt_L},
    {0x13, XK_Pause},     {VK_CAPITAL, XK_Caps_Lock}, {0x1B, XK_Escape}, {0x20, XK_space},
    {0x21, XK_Prior},     {0x22, XK_Next},     {0x23, XK_End},        {0x24, XK_Home},
    {0x25, XK_Left},      {0x26, XK_Up},       {0x27, XK_Right},      {0x28, XK_Down},
    {0x29, XK_Select},    {0x2B, XK_Execute},  {0x2C, XK_Print},      {0x2D, XK_Insert},
    {0x2E, XK_Delete},    {0x2F, XK_Help},
    {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add}, {0x6C, XK_KP_Separator},
    {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide},
    {0x90, XK_Num_Lock},  {0x91, XK_Scroll_Lock},
    {VK_LSHIFT, XK_Shift_L}, {VK_RSHIFT, XK_Shift_R}, {VK_LCONTROL, XK_Control_L},
    {VK_RCONTROL, XK_Control_R}, {VK_LMENU, XK_Alt_L}, {VK_RMENU, XK_Alt_R},
    // The punctuation keys of the US layout, by their unshifted characters.
    {0xBA, XK_semicolon}, {0xBB, XK_equal},    {0xBC, XK_comma},      {0xBD, XK_minus},
    {0xBE, XK_period},    {0xBF, XK_slash},    {0xC0, XK_grave},      {0xDB, XK_bracketleft},
    {0xDC, XK_backslash}, {0xDD, XK_bracketright}, {0xDE, XK_apostrophe},
};

constexpr std::array<uint32_t, 256> BuildKeysyms() {
  std::array<uint32_t, 256> table{};
  for (unsigned i = 0; i < 10; ++i) {
    table['0' + i] = XK_0 + i;
    table[0x60 + i] = XK_KP_0 + i;  // the numeric keypad's digits
  }
  for (unsigned i = 0; i < 26; ++i) table['A' + i] = XK_a + i;
  for (unsigned i = 0; i < 24; ++i) table[0x70 + i] = XK_F1 + i;
  for (const VirtualKeysym& key : kNamedKeys) table[key.vk] = key.keysym;
  return table;
}

constexpr std::array<uint32_t, 256> kKeysyms = BuildKeysyms();

}  // namespace

uint32_t KeysymOfVirtualKey(uint8_t vk) { return kKeysyms[vk]; }

std::vector<uint32_t> KeysymsForKeyState(uint8_t vk) {
  switch (vk) {
    case VK_SHIFT: return {XK_Shift_L, XK_Shift_R};
    case VK_CONTROL: return {XK_Control_L, XK_Control_R};
    case VK_MENU: return {XK_Alt_L, XK_Alt_R};
    default: break;
  }
  if (const uint32_t keysym = KeysymOfVirtualKey(vk)) return {keysym};
  return {};
}

void Keymap::Assign(int firstKeycode, int keysymsPerKeycode, std::vector<uint32_t> table) {
  minKeycode = firstKeycode;
  perKeycode = std::max(keysymsPerKeycode, 1);
  keysyms = std::move(table);
}

uint8_t Keymap::KeycodeOf(uint32_t keysym) const {
  if (keysym == 0) return 0;
  const size_t keys = keysyms.size() / perKeycode;
  // Column by column, so that a key that types the keysym unshifted wins.
  for (int column = 0; column < perKeycode; ++column) {
    for (size_t key = 0; key < keys; ++key) {
      const int keycode = minKeycode + static_cast<int>(key);
      if (keycode > 255) break;
      if (keysyms[key * perKeycode + column] == keysym) return static_cast<uint8_t>(keycode);
    }
  }
  return 0;
}

uint8_t Keymap::SpareKeycode(std::span<const uint8_t> taken) const {
  const size_t keys = keysyms.size() / perKeycode;
  for (size_t key = keys; key-- > 0;) {
    const int keycode = minKeycode + static_cast<int>(key);
    if (keycode > 255 || keycode < 8) continue;
    const auto first = keysyms.begin() + static_cast<std::ptrdiff_t>(key * perKeycode);
    if (std::any_of(first, first + perKeycode, [](uint32_t k) { return k != 0; })) continue;
    if (std::ranges::find(taken, static_cast<uint8_t>(keycode)) != taken.end()) continue;
    return static_cast<uint8_t>(keycode);
  }
  return 0;
}

}  // namespace platform
