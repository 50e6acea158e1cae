#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "input/Keys.h"
#include "input/Pointer.h"
#include "platform/display/VirtualDevice.h"
#include "platform/input/Input.h"

namespace {

using platform::KeyEventRecord;
using platform::VK_CAPITAL;
using platform::VK_CONTROL;
using platform::VK_LCONTROL;
using platform::VK_LMENU;
using platform::VK_MENU;
using platform::VK_RSHIFT;
using platform::VK_SHIFT;
using quillora::InjectKeysym;

constexpr bool kDown = true;
constexpr bool kUp = false;

KeyEventRecord Key(uint8_t vk, bool down) {
  const auto scan = static_cast<uint8_t>(platform::MapVirtualKeyW(vk, platform::MAPVK_VK_TO_VSC));
  return {vk, scan, down ? 0 : platform::KEYEVENTF_KEYUP};
}

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device->SetRecording(true);
    platform::SetCurrentDisplay(device);
  }
  void TearDown() override { platform::SetCurrentDisplay(nullptr); }

  // Puts keys down on the device before the event under test.
  void Hold(const std::vector<uint8_t>& vks) {
    for (uint8_t vk : vks) device->KeyEvent({vk, 0, 0});
    device->ClearEvents();
  }

  std::vector<KeyEventRecord> Events() const { return device->KeyEvents(); }

  std::shared_ptr<platform::VirtualDevice> device =
      std::make_shared<platform::VirtualDevice>(240, 320);
};

TEST_F(KeysTest, LockKeysymsInjectNothing) {
  for (uint32_t keysym : {0xFF14u, 0xFFE5u, 0xFF7Fu}) {
    InjectKeysym(keysym, kDown);
    InjectKeysym(keysym, kUp);
    EXPECT_TRUE(Events().empty()) << std::hex << keysym;
  }
}

struct SpecialCase {
  uint32_t keysym;
  uint8_t vk;
  uint8_t scan;
};

TEST_F(KeysTest, SpecialKeysGiveOneEventOfTheirKey) {
  const SpecialCase cases[] = {
      {0xFFBE, 0x70, 0x3B},  // F1
      {0xFFD5, 0x87, 0x76},  // F24
      {0xFFE1, 0xA0, 0x2A},  // Shift_L
      {0xFFEA, 0xA5, 0x38},  // Alt_R
      {0xFF0D, 0x0D, 0x1C},  // Return
      {0xFFFF, 0x2E, 0x53},  // Delete
      {0x0020, 0x20, 0x39},  // space: no modifiers around it
      {0xFF9F, 0x2E, 0x53},  // KP_Delete
      {0xFFB0, 0x60, 0x52},  // KP_0
      {0xFE50, 0x60, 0x52},  // dead_grave shares numpad 0's key
      {0xFE53, 0x7E, 0x66},  // dead_tilde is the F15 key
      {0xFF60, 0x29, 0x00},  // Select: no scan code
  };
  for (const SpecialCase& c : cases) {
    for (bool down : {kDown, kUp}) {
      device->ClearEvents();
      InjectKeysym(c.keysym, down);
      const std::vector<KeyEventRecord> expected = {
          {c.vk, c.scan, down ? 0 : platform::KEYEVENTF_KEYUP}};
      EXPECT_EQ(Events(), expected) << std::hex << c.keysym << (down ? " down" : " up");
    }
  }
}

struct CharacterCase {
  const char* name;
  uint32_t keysym;
  bool down;
  std::vector<uint8_t> held;
  std::vector<KeyEventRecord> expected;
};

TEST_F(KeysTest, CharactersAreWrappedInTheModifiersTheyNeed) {
  const CharacterCase cases[] = {
      {"A pressed",
       0x41,
       kDown,
       {},
       {Key(VK_SHIFT, kDown), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp), Key(0x41, kDown),
        Key(VK_SHIFT, kUp), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp)}},
      {"A released",
       0x41,
       kUp,
       {},
       {Key(VK_SHIFT, kDown), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp), Key(0x41, kUp),
        Key(VK_SHIFT, kUp), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp)}},
      {"a with Shift held",
       0x61,
       kDown,
       {VK_RSHIFT},
       {Key(VK_SHIFT, kUp), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp), Key(0x41, kDown),
        Key(VK_SHIFT, kDown), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp)}},
      {"a with Caps Lock held",
       0x61,
       kDown,
       {VK_CAPITAL},
       {Key(VK_SHIFT, kDown), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp), Key(0x41, kDown),
        Key(VK_SHIFT, kUp), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp)}},
      {"A with Caps Lock held",
       0x41,
       kDown,
       {VK_CAPITAL},
       {Key(VK_SHIFT, kUp), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp), Key(0x41, kDown),
        Key(VK_SHIFT, kUp), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp)}},
      {"a with Caps Lock and Shift held",
       0x61,
       kDown,
       {VK_CAPITAL, VK_SHIFT},
       {Key(VK_SHIFT, kDown), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp), Key(0x41, kDown),
        Key(VK_SHIFT, kDown), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp)}},
      {"c with Control held",
       0x63,
       kDown,
       {VK_LCONTROL},
       {Key(VK_SHIFT, kUp), Key(VK_MENU, kUp), Key(0x43, kDown), Key(VK_SHIFT, kUp),
        Key(VK_CONTROL, kDown), Key(VK_MENU, kUp)}},
      {"x with Alt held",
       0x78,
       kDown,
       {VK_LMENU},
       {Key(VK_SHIFT, kUp), Key(VK_CONTROL, kUp), Key(0x58, kDown), Key(VK_SHIFT, kUp),
        Key(VK_CONTROL, kUp), Key(VK_MENU, kDown)}},
      {"DEL is Control with Backspace",
       0x7F,
       kDown,
       {},
       {Key(VK_SHIFT, kUp), Key(VK_CONTROL, kDown), Key(VK_MENU, kUp), Key(0x08, kDown),
        Key(VK_SHIFT, kUp), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp)}},
      {"tilde",
       0x7E,
       kDown,
       {},
       {Key(VK_SHIFT, kDown), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp), Key(0xC0, kDown),
        Key(VK_SHIFT, kUp), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp)}},
      {"0x0141 typed by its low byte",
       0x0141,
       kDown,
       {},
       {Key(VK_SHIFT, kDown), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp), Key(0x41, kDown),
        Key(VK_SHIFT, kUp), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp)}},
      {"Unicode keysym for 1",
       0x01000031,
       kDown,
       {},
       {Key(VK_SHIFT, kUp), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp), Key(0x31, kDown),
        Key(VK_SHIFT, kUp), Key(VK_CONTROL, kUp), Key(VK_MENU, kUp)}},
  };
  for (const CharacterCase& c : cases) {
    device = std::make_shared<platform::VirtualDevice>(240, 320);
    device->SetRecording(true);
    platform::SetCurrentDisplay(device);
    Hold(c.held);
    InjectKeysym(c.keysym, c.down);
    EXPECT_EQ(Events(), c.expected) << c.name;
  }
}

TEST_F(KeysTest, ModifiersEndAsTheDeviceHadThem) {
  Hold({VK_LCONTROL, VK_RSHIFT});
  InjectKeysym(0x61, kDown);
  InjectKeysym(0x61, kUp);
  InjectKeysym(0x7B, kDown);  // {
  InjectKeysym(0x7B, kUp);
  EXPECT_TRUE(device->IsKeyDown(VK_SHIFT));
  EXPECT_TRUE(device->IsKeyDown(VK_CONTROL));
  EXPECT_FALSE(device->IsKeyDown(VK_MENU));
  EXPECT_FALSE(device->IsKeyDown(0x41));
  EXPECT_FALSE(device->IsKeyDown(0xDB));
}

TEST_F(KeysTest, KeysymsWithoutAMappingInjectNothing) {
  const uint32_t keysyms[] = {
      0x00E9,      // eacute: Latin-1 above 0x7F
      0x00FF,      // ydiaeresis
      0x0000,      // control codes that are no special key
      0x0008,
      0x001F,
      0xFF67,      // Menu: low byte "g"
      0xFF6B,      // Break: low byte "k"
      0xFF58,      // Begin: low byte "X"
      0xFF20,      // Multi_key: low byte space
      0xFE20,      // ISO_Left_Tab: low byte space
      0xFE57,      // dead_diaeresis: low byte "W"
      0xFFE7,      // Meta_L
      0x1008FF26,  // XF86Back: low byte "&"
  };
  for (uint32_t keysym : keysyms) {
    InjectKeysym(keysym, kDown);
    InjectKeysym(keysym, kUp);
    EXPECT_TRUE(Events().empty()) << std::hex << keysym;
    device->ClearEvents();
  }
}

TEST(KeyTablesTest, SpecialKeyTableHasItsEntriesInOrder) {
  const auto table = quillora::SpecialKeyTable();
  ASSERT_EQ(table.size(), 88u);
  struct Spot {
    size_t index;
    uint32_t keysym;
    uint8_t vk;
  };
  const Spot spots[] = {
      {0, 0xFE50, 0x60},   // dead_grave
      {10, 0x0020, 0x20},  // space
      {15, 0xFF54, 0x28},  // Down, end of the Home run
      {34, 0xFF91, 0x70},  // KP_F1
      {50, 0xFFAC, 0x6C},  // KP_Separator
      {63, 0xFFB9, 0x69},  // KP_9
      {64, 0xFFBE, 0x70},  // F1
      {76, 0xFFCA, 0x7C},  // F13
      {87, 0xFFD5, 0x87},  // F24
  };
  for (const Spot& s : spots) {
    EXPECT_EQ(table[s.index].keysym, s.keysym) << "index " << s.index;
    EXPECT_EQ(table[s.index].vk, s.vk) << "index " << s.index;
  }
}

TEST(KeyTablesTest, CharacterTableFollowsTheUsLayout) {
  const auto table = quillora::CharacterTable();
  ASSERT_EQ(table.size(), 96u);
  struct Spot {
    char code;
    uint16_t entry;
  };
  const Spot spots[] = {
      {' ', 0x0020},  {'0', 0x0030},  {'9', 0x0039},  {'A', 0x0141}, {'Z', 0x015A},
      {'a', 0x0041},  {'z', 0x005A},  {'!', 0x0131},  {'"', 0x01DE}, {'\'', 0x00DE},
      {'@', 0x0132},  {'\\', 0x00DC}, {'^', 0x0136},  {'`', 0x00C0}, {'{', 0x01DB},
      {'~', 0x01C0},  {0x7F, 0x0208},
  };
  for (const Spot& s : spots) {
    EXPECT_EQ(table[static_cast<unsigned char>(s.code) - quillora::kFirstCharCode], s.entry)
        << "character 0x" << std::hex << int(s.code);
  }
}

TEST(KeyTablesTest, EveryKeyOfTheTablesHasAScanCodeUnlessThePcLacksIt) {
  // Keys a PC keyboard does not have: Select, Execute, Help, the numpad
  // separator and the unassigned 0x5E of dead_circumflex.
  const uint8_t keyless[] = {0x29, 0x2B, 0x2F, 0x5E, 0x6C};
  auto check = [&](uint8_t vk) {
    const bool hasKey = std::ranges::find(keyless, vk) == std::end(keyless);
    EXPECT_EQ(platform::MapVirtualKeyW(vk, platform::MAPVK_VK_TO_VSC) != 0, hasKey)
        << "virtual key 0x" << std::hex << int(vk);
  };
  for (const auto& key : quillora::SpecialKeyTable()) check(key.vk);
  for (uint16_t entry : quillora::CharacterTable()) check(static_cast<uint8_t>(entry & 0xFF));
  for (uint8_t vk : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_CAPITAL}) check(vk);
}

}  // namespace

namespace {

// A device that serves viewers for days must not keep every event: only a
// test that asks for them gets a record.
TEST(DeviceRecording, NothingIsKeptUntilATestTurnsRecordingOn) {
  auto device = std::make_shared<platform::VirtualDevice>(240, 320);
  platform::SetCurrentDisplay(device);
  uint8_t mask = 0;
  const auto inject = [&mask] {
    InjectKeysym('a', kDown);
    InjectKeysym('a', kUp);
    quillora::InjectPointerEvent(1, 10, 10, 240, 320, mask);
  };
  inject();
  EXPECT_TRUE(device->KeyEvents().empty());
  EXPECT_TRUE(device->PointerEvents().empty());
  device->SetRecording(true);
  inject();
  EXPECT_FALSE(device->KeyEvents().empty());
  EXPECT_FALSE(device->PointerEvents().empty());
  const auto keys = device->KeyEvents().size();
  device->SetRecording(false);
  inject();
  EXPECT_EQ(device->KeyEvents().size(), keys);
  platform::SetCurrentDisplay(nullptr);
}

}  // namespace
