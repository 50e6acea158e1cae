#include <gtest/gtest.h>

#include <string>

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

}  // namespace
