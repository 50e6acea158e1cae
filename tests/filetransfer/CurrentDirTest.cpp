// The folder a viewer browses, moved by directory requests.
#include <gtest/gtest.h>

#include <string>

#include "connection/filetransfer/CurrentDir.h"

namespace quillora::filetransfer {
namespace {

CurrentDirField Field(const std::string& text) {
  CurrentDirField field{};
  SetCurrentDir(field, text);
  return field;
}

TEST(ChangeDir, FollowsTheRequestText) {
  const std::string deep = "\\" + std::string(250, 'd') + "\\";  // 252 characters
  struct Case {
    std::string before;
    std::string text;
    std::string after;
  };
  const Case cases[] = {
      {"\\A\\B\\", "", "\\A\\"},           // no "]": up one level
      {"\\A\\", "anything", "\\"},
      {"\\", "", "\\"},                    // no level above the root
      {"\\A\\B\\", "C:\\", "\\"},          // back to the root
      {"\\A\\", "C:\\x", "\\"},            // no "]" either: up
      {"\\", "[\\]A\\", "\\A\\"},          // the bracketed name, then the sub-folder
      {"\\A\\", "[\\A\\]B\\", "\\A\\B\\"},
      {"\\A\\", "xyz]B]\\", "\\A\\B]\\"},  // everything after the first "]"
      {"\\A\\", "[\\A\\]", "\\A\\"},       // nothing after it: stays
      {deep, "[x]" + std::string(7, 'e'), deep + std::string(7, 'e')},  // 259 characters
      {deep, "[x]" + std::string(8, 'e'), deep},  // 260 would not fit: unchanged
  };
  for (const Case& c : cases) {
    CurrentDirField field = Field(c.before);
    ChangeDir(field, c.text);
    EXPECT_EQ(std::string(field.data()), c.after) << c.before << " + " << c.text;
    EXPECT_EQ(field.back(), '\0');
  }
}

TEST(SetCurrentDir, TakesTheTextWithItsZero) {
  CurrentDirField field = Field("\\A\\long\\");
  SetCurrentDir(field, "\\");
  EXPECT_EQ(std::string(field.data()), "\\");
  EXPECT_EQ(field[1], '\0');
  EXPECT_EQ(field[3], '\0');  // nothing of the longer text stays behind
}

}  // namespace
}  // namespace quillora::filetransfer
