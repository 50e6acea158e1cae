#include <gtest/gtest.h>

#include <cstdint>

#include "platform/input/Input.h"

namespace {

using platform::MapVirtualKeyW;
using platform::MAPVK_VK_TO_VSC;

struct ScanCase {
  unsigned vk;
  unsigned scan;
  const char* key;
};

// Set-1 make codes, checked against the PC keyboard rather than the table.
constexpr ScanCase kScanCases[] = {
    {0x41, 0x1E, "A"},         {0x5A, 0x2C, "Z"},         {0x51, 0x10, "Q"},
    {0x30, 0x0B, "0"},         {0x31, 0x02, "1"},         {0x39, 0x0A, "9"},
    {0x08, 0x0E, "Backspace"}, {0x0D, 0x1C, "Return"},    {0x1B, 0x01, "Escape"},
    {0x20, 0x39, "Space"},     {0x14, 0x3A, "Caps Lock"}, {0x13, 0x45, "Pause"},
    {0x10, 0x2A, "Shift"},     {0xA1, 0x36, "right Shift"}, {0xA3, 0x1D, "right Control"},
    {0xA5, 0x38, "right Alt"}, {0x2E, 0x53, "Delete"},    {0x21, 0x49, "Page Up"},
    {0x28, 0x50, "Down"},      {0x60, 0x52, "numpad 0"},  {0x69, 0x49, "numpad 9"},
    {0x6F, 0x35, "numpad /"},  {0x70, 0x3B, "F1"},        {0x79, 0x44, "F10"},
    {0x7A, 0x57, "F11"},       {0x7B, 0x58, "F12"},       {0x7C, 0x64, "F13"},
    {0x86, 0x6E, "F23"},       {0x87, 0x76, "F24"},       {0xBA, 0x27, ";"},
    {0xC0, 0x29, "`"},         {0xDB, 0x1A, "["},         {0xDE, 0x28, "'"},
    {0x29, 0x00, "Select"},    {0x2F, 0x00, "Help"},      {0x5E, 0x00, "unassigned 0x5E"},
};

TEST(ScanCodesTest, VirtualKeysGiveTheirSet1MakeCode) {
  for (const ScanCase& c : kScanCases) {
    EXPECT_EQ(MapVirtualKeyW(c.vk, MAPVK_VK_TO_VSC), c.scan) << c.key;
  }
}

TEST(ScanCodesTest, OtherMapTypesAndCodesBeyondAByteGiveZero) {
  // 0x141 must not wrap onto 0x41.
  EXPECT_EQ(MapVirtualKeyW(0x141, MAPVK_VK_TO_VSC), 0u);
  EXPECT_EQ(MapVirtualKeyW(0xFFFFFFFFu, MAPVK_VK_TO_VSC), 0u);
  for (unsigned mapType : {1u, 2u, 3u, 4u}) {
    EXPECT_EQ(MapVirtualKeyW(0x41, mapType), 0u) << "map type " << mapType;
  }
}

}  // namespace
