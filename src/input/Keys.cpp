#include "input/Keys.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/input/Input.h"

namespace quillora {

namespace {

// Lock keys: their state belongs to the device, and a viewer's toggling them
// would leave the two sides disagreeing.
constexpr std::array<uint32_t, 3> kIgnoredKeysyms = {
    0xFF14,  // Scroll_Lock
    0xFFE5,  // Caps_Lock
    0xFF7F,  // Num_Lock
};

// A run of keysyms that map one to one, in order, onto a run of virtual keys.
struct KeyRun {
  uint32_t keysym;
  uint8_t vk;
  uint8_t count;
};

constexpr KeyRun kSpecialRuns[] = {
    {0xFE50, 0x60, 1},  // dead_grave
    {0xFE51, 0xB4, 1},  // dead_acute
    {0xFE52, 0x5E, 1},  // dead_circumflex
    {0xFE53, 0x7E, 1},  // dead_tilde
    {0xFF08, 0x08, 1},  // BackSpace
    {0xFF09, 0x09, 1},  // Tab
    {0xFF0B, 0x0C, 1},  // Clear
    {0xFF0D, 0x0D, 1},  // Return
    {0xFF13, 0x13, 1},  // Pause
    {0xFF1B, 0x1B, 1},  // Escape
    {0x0020, 0x20, 1},  // space, so that it never gets modifiers around it
    {0xFF50, 0x24, 5},  // Home, Left, Up, Right, Down
    {0xFF55, 0x21, 3},  // Prior, Next, End
    {0xFF60, 0x29, 1},  // Select
    {0xFF61, 0x2C, 1},  // Print
    {0xFF62, 0x2B, 1},  // Execute
    {0xFF63, 0x2D, 1},  // Insert
    {0xFFFF, 0x2E, 1},  // Delete
    {0xFF6A, 0x2F, 1},  // Help
    {0xFFE1, 0xA0, 2},  // Shift_L, Shift_R
    {0xFFE3, 0xA2, 2},  // Control_L, Control_R
    {0xFFE9, 0xA4, 2},  // Alt_L, Alt_R
    {0xFF80, 0x20, 1},  // KP_Space
    {0xFF89, 0x09, 1},  // KP_Tab
    {0xFF8D, 0x0D, 1},  // KP_Enter
    {0xFF91, 0x70, 4},  // KP_F1 to KP_F4
    {0xFF95, 0x24, 5},  // KP_Home, KP_Left, KP_Up, KP_Right, KP_Down
    {0xFF9A, 0x21, 3},  // KP_Prior, KP_Next, KP_End
    {0xFF9E, 0x2D, 2},  // KP_Insert, KP_Delete
    {0xFFAA, 0x6A, 6},  // KP_Multiply, KP_Add, KP_Separator, KP_Subtract, KP_Decimal, KP_Divide
    {0xFFB0, 0x60, 10},  // KP_0 to KP_9
    {0xFFBE, 0x70, 24},  // F1 to F24
};

constexpr size_t kSpecialKeyCount = 88;

constexpr std::array<SpecialKey, kSpecialKeyCount> BuildSpecialKeys() {
  std::array<SpecialKey, kSpecialKeyCount> table{};
  size_t next = 0;
  for (const KeyRun& run : kSpecialRuns) {
    for (uint8_t i = 0; i < run.count; ++i) {
      table[next++] = {run.keysym + i, static_cast<uint8_t>(run.vk + i)};
    }
  }
  return table;
}

constexpr size_t CountRuns() {
  size_t total = 0;
  for (const KeyRun& run : kSpecialRuns) total += run.count;
  return total;
}
static_assert(CountRuns() == kSpecialKeyCount);

constexpr std::array<SpecialKey, kSpecialKeyCount> kSpecialKeys = BuildSpecialKeys();

// Punctuation of the US layout: the key that carries the character and
// whether Shift selects it.
struct Punctuation {
  char code;
  uint8_t vk;
  uint8_t modifiers;
};

constexpr Punctuation kPunctuation[] = {
    {'!', 0x31, kCharShift}, {'"', 0xDE, kCharShift}, {'#', 0x33, kCharShift},
    {'$', 0x34, kCharShift}, {'%', 0x35, kCharShift}, {'&', 0x37, kCharShift},
    {'\'', 0xDE, 0},         {'(', 0x39, kCharShift}, {')', 0x30, kCharShift},
    {'*', 0x38, kCharShift}, {'+', 0xBB, kCharShift}, {',', 0xBC, 0},
    {'-', 0xBD, 0},          {'.', 0xBE, 0},          {'/', 0xBF, 0},
    {':', 0xBA, kCharShift}, {';', 0xBA, 0},          {'<', 0xBC, kCharShift},
    {'=', 0xBB, 0},          {'>', 0xBE, kCharShift}, {'?', 0xBF, kCharShift},
    {'@', 0x32, kCharShift}, {'[', 0xDB, 0},          {'\\', 0xDC, 0},
    {']', 0xDD, 0},          {'^', 0x36, kCharShift}, {'_', 0xBD, kCharShift},
    {'`', 0xC0, 0},          {'{', 0xDB, kCharShift}, {'|', 0xDC, kCharShift},
    {'}', 0xDD, kCharShift}, {'~', 0xC0, kCharShift},
};
static_assert(std::size(kPunctuation) == 32);

constexpr size_t kCharacterCount = kLastCharCode - kFirstCharCode + 1;
constexpr uint8_t kDeleteChar = 0x7F;

constexpr uint16_t CharEntry(uint8_t vk, uint8_t modifiers) {
  return static_cast<uint16_t>(modifiers << 8 | vk);
}

constexpr std::array<uint16_t, kCharacterCount> BuildCharacters() {
  std::array<uint16_t, kCharacterCount> table{};
  auto set = [&table](unsigned code, unsigned vk, uint8_t modifiers) {
    table[code - kFirstCharCode] = CharEntry(static_cast<uint8_t>(vk), modifiers);
  };
  set(' ', 0x20, 0);
  for (unsigned c = '0'; c <= '9'; ++c) set(c, c, 0);
  // Letter keys are named by their capitals; Shift makes the capital.
  for (unsigned c = 'A'; c <= 'Z'; ++c) set(c, c, kCharShift);
  for (unsigned c = 'a'; c <= 'z'; ++c) set(c, c - 'a' + 'A', 0);
  // DEL: Control with Backspace deletes the word before the caret.
  set(kDeleteChar, platform::VK_BACK, kCharControl);
  for (const Punctuation& p : kPunctuation) set(static_cast<unsigned char>(p.code), p.vk, p.modifiers);
  return table;
}

constexpr std::array<uint16_t, kCharacterCount> kCharacters = BuildCharacters();

// Every character code has a key: no entry was left out of the rules.
static_assert(std::ranges::none_of(kCharacters, [](uint16_t e) { return (e & 0xFF) == 0; }));

// X keysyms 0xFE00 to 0xFFFF name keyboard functions, keypad keys,
// modifiers and dead keys, and keysyms from 0x10000000 on are vendor keys
// (media, browser and launch keys). None of them is a character, even where
// the low byte looks like one: Menu (0xFF67) is not "g".
constexpr uint32_t kFunctionKeysymFirst = 0xFE00;
constexpr uint32_t kFunctionKeysymLast = 0xFFFF;
constexpr uint32_t kVendorKeysymFirst = 0x10000000;

bool NamesKeyNotCharacter(uint32_t keysym) {
  return (keysym >= kFunctionKeysymFirst && keysym <= kFunctionKeysymLast) ||
         keysym >= kVendorKeysymFirst;
}

constexpr uint16_t kKeyStateDown = 0x8000;

bool IsKeyDown(uint8_t vk) {
  return (static_cast<uint16_t>(platform::GetAsyncKeyState(vk)) & kKeyStateDown) != 0;
}

void SendKey(uint8_t vk, bool down) {
  const auto scan =
      static_cast<uint8_t>(platform::MapVirtualKeyW(vk, platform::MAPVK_VK_TO_VSC) & 0xFF);
  platform::keybd_event(vk, scan, down ? 0 : platform::KEYEVENTF_KEYUP, 0);
}

std::optional<uint8_t> FindSpecialKey(uint32_t keysym) {
  const auto it = std::ranges::find(kSpecialKeys, keysym, &SpecialKey::keysym);
  if (it == kSpecialKeys.end()) return std::nullopt;
  return it->vk;
}

// The character-table entry of a keysym, taken by its low byte.
std::optional<uint16_t> FindCharacter(uint32_t keysym) {
  if (NamesKeyNotCharacter(keysym)) return std::nullopt;
  const uint8_t code = keysym & 0xFF;
  if (code < kFirstCharCode || code > kLastCharCode) return std::nullopt;
  return kCharacters[code - kFirstCharCode];
}

// Sets each modifier the way the character needs it, sends the key, then puts
// every modifier back the way the device had it. Control and Alt that are
// already held are left alone, so a viewer's Ctrl+C still arrives as one.
void TypeCharacter(uint16_t entry, bool down) {
  const auto vk = static_cast<uint8_t>(entry & 0xFF);
  auto modifiers = static_cast<uint8_t>(entry >> 8);
  if (IsKeyDown(platform::VK_CAPITAL)) modifiers ^= kCharShift;

  const bool shiftWasDown = IsKeyDown(platform::VK_SHIFT);
  SendKey(platform::VK_SHIFT, (modifiers & kCharShift) != 0);
  const bool controlWasDown = IsKeyDown(platform::VK_CONTROL);
  if (!controlWasDown) SendKey(platform::VK_CONTROL, (modifiers & kCharControl) != 0);
  const bool altWasDown = IsKeyDown(platform::VK_MENU);
  if (!altWasDown) SendKey(platform::VK_MENU, (modifiers & kCharAlt) != 0);

  SendKey(vk, down);

  SendKey(platform::VK_SHIFT, shiftWasDown);
  SendKey(platform::VK_CONTROL, controlWasDown);
  SendKey(platform::VK_MENU, altWasDown);
}

}  // namespace

std::span<const SpecialKey> SpecialKeyTable() { return kSpecialKeys; }

std::span<const uint16_t> CharacterTable() { return kCharacters; }

void InjectKeysym(uint32_t keysym, bool down) {
  if (std::ranges::find(kIgnoredKeysyms, keysym) != kIgnoredKeysyms.end()) return;
  if (const auto vk = FindSpecialKey(keysym)) {
    SendKey(*vk, down);
    return;
  }
  if (const auto entry = FindCharacter(keysym)) TypeCharacter(*entry, down);
}

}  // namespace quillora
