#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text/Text.h"

namespace {

TEST(WideToUtf16, CharactersBecomeUnitsAndSurrogatePairs) {
  struct Case {
    std::wstring text;
    std::u16string units;
  };
  const Case cases[] = {
      {L"", u""},
      {L"300", u"300"},
      {L"Ger\u00e4t \u20ac", u"Ger\u00e4t \u20ac"},
      {std::wstring(1, static_cast<wchar_t>(0x1F600)), std::u16string{0xD83D, 0xDE00}},
      {std::wstring(1, static_cast<wchar_t>(0x10FFFF)), std::u16string{0xDBFF, 0xDFFF}},
      // What is no character cannot be written as UTF-16.
      {std::wstring(1, static_cast<wchar_t>(0xD800)), u"\uFFFD"},
      {std::wstring(1, static_cast<wchar_t>(0x110000)), u"\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::WideToUtf16(c.text), c.units);
  }
}

TEST(Utf16ToWide, PairsJoinAndLoneSurrogatesBecomeTheReplacement) {
  struct Case {
    std::u16string units;
    std::wstring text;
  };
  const Case cases[] = {
      {u"", L""},
      {u"Ger\u00e4t \u20ac", L"Ger\u00e4t \u20ac"},
      {std::u16string{0xD83D, 0xDE00}, std::wstring(1, static_cast<wchar_t>(0x1F600))},
      {std::u16string{0xDBFF, 0xDFFF, u'x'}, std::wstring{static_cast<wchar_t>(0x10FFFF), L'x'}},
      {std::u16string{0xD800, u'a'}, L"\uFFFDa"},
      {std::u16string{u'a', 0xDC00}, L"a\uFFFD"},
      {std::u16string{0xD800}, L"\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::Utf16ToWide(c.units), c.text);
  }
}

TEST(Utf16Bytes, RegistryTextIsLittleEndianUpToItsFirstZeroUnit) {
  using Bytes = std::vector<uint8_t>;
  EXPECT_EQ(platform::Utf16zBytes(u"x\u20ac"), (Bytes{'x', 0, 0xAC, 0x20, 0, 0}));
  EXPECT_EQ(platform::Utf16zBytes(u""), (Bytes{0, 0}));
  struct Case {
    Bytes data;
    std::u16string text;
  };
  const Case cases[] = {
      {{'x', 0, 0xAC, 0x20, 0, 0}, u"x\u20ac"},
      {{'a', 0, 'b', 0}, u"ab"},                  // no zero unit
      {{'a', 0, 0, 0, 'b', 0}, u"a"},             // what follows the zero unit is not text
      {{'a', 0, 'b'}, u"a"},                      // an odd last byte
      {{'a', 'b', 0}, std::u16string(1, 0x6261)},  // 8-bit text read as units
      {{}, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::Utf16FromBytes(c.data), c.text);
  }
}

}  // namespace
