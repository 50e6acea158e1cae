// How request texts become paths.
#include <gtest/gtest.h>

#include "connection/filetransfer/PathRules.h"

namespace quillora::filetransfer {
namespace {

std::vector<uint8_t> Data(std::string_view text) { return {text.begin(), text.end()}; }

TEST(RequestText, EndsAtTheFirstZeroOrTheEndOfTheData) {
  struct Case {
    std::string data;
    std::string text;
  };
  const Case cases[] = {
      {std::string("\\A\\b.txt\0junk", 13), "\\A\\b.txt"},
      {"\\A\\b.txt", "\\A\\b.txt"},  // no zero: up to the end and no further
      {std::string("\0\\A", 3), ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto data = Data(c.data);
    EXPECT_EQ(RequestText(data), c.text) << c.data;
  }
}

TEST(TakePath, LeavesBracketsOutAndStopsAtItsStopCharacter) {
  struct Case {
    std::string text;
    char stop;
    std::string path;
  };
  const Case cases[] = {
      {"[\\A\\]b.txt", '\0', "\\A\\b.txt"},
      {"\\A\\[b]].txt", '\0', "\\A\\b.txt"},
      {"\\up.bin,12/05/2024 10:00", ',', "\\up.bin"},
      {"\\up.bin", ',', "\\up.bin"},  // an offer without ",": the whole text
      {"\\a,b", '\0', "\\a,b"},
      {",\\x", ',', ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TakePath(c.text, c.stop), c.path) << c.text;
}

TEST(TakeRenamePaths, SplitsAtStarsWithBracketsLeftOut) {
  struct Case {
    std::string text;
    std::string oldPath;
    std::string newPath;
  };
  const Case cases[] = {
      {"[\\A\\]old.txt*[\\A\\]new.txt", "\\A\\old.txt", "\\A\\new.txt"},
      {"\\old*\\new*ignored", "\\old", "\\new"},
      {"\\old", "\\old", ""},
      {"\\old*", "\\old", ""},
  };
  for (const Case& c : cases) {
    const RenamePaths paths = TakeRenamePaths(c.text);
    EXPECT_EQ(paths.oldPath, c.oldPath) << c.text;
    EXPECT_EQ(paths.newPath, c.newPath) << c.text;
  }
}

TEST(DevicePath, TakesUtf8AndRefusesWhatIsNone) {
  EXPECT_EQ(DevicePath("\\A\\b.txt"), std::wstring(L"\\A\\b.txt"));
  EXPECT_EQ(DevicePath("\\caf\xC3\xA9"), std::wstring(L"\\caf\u00E9"));
  EXPECT_EQ(DevicePath("\\\xF0\x9F\x98\x80"), std::wstring(L"\\\U0001F600"));
  for (const char* bad : {"\\\xE9t\xE9", "\\\xC0\x80", "\\\xED\xA0\x80", "\\\xC3", "\\\xFF"}) {
    EXPECT_FALSE(DevicePath(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quillora::filetransfer
