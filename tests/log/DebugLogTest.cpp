// The debug log on its own: records reach the file as they are made, the
// flag's life cycle, a file that cannot be opened, escaping of a peer's
// bytes and the size limit of one opening.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "log/DebugLog.h"
#include "platform/ui/MessageBox.h"

namespace quillora {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gDebugLogFlag = 1;
    platform::ClearRecordedMessageBoxes();
    path = ::testing::TempDir() + "quillora-log-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  }
  void TearDown() override {
    gDebugLogFlag = 1;
    DebugClose();
    SetDebugLogLimit(kDebugLogLimit);
    std::remove(path.c_str());
  }
  std::string path;
};

TEST_F(DebugLogTest, RecordIsInTheFileWhenPrintReturns) {
  DebugOpenPath(path);
  DebugPrint(L"#1 Quillora server started...\n");
  EXPECT_EQ(ReadFile(path), "#1 Quillora server started...\n");
  DebugPrintf(L"#36 ReadEncodingsMsg: %d\n", 2);
  EXPECT_EQ(ReadFile(path), "#1 Quillora server started...\n#36 ReadEncodingsMsg: 2\n");
}

// The records hold the peers' addresses: the file is the user's alone, even
// where the umask would leave it readable to all, and a log an earlier run
// left readable is made private when it is opened again.
TEST_F(DebugLogTest, TheFileIsPrivate) {
  struct Case {
    const char* what;
    bool before;         // a file is there already
    mode_t beforeMode;
  };
  const Case cases[] = {{"new file", false, 0}, {"left readable to all", true, 0644},
                        {"left writable to the group", true, 0660}};
  const mode_t umaskBefore = ::umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(path.c_str());
    if (c.before) {
      std::ofstream(path) << "old record\n";
      ASSERT_EQ(::chmod(path.c_str(), c.beforeMode), 0);
    }
    DebugOpenPath(path);
    DebugPrint(L"#1 Quillora server started...\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(path), "#1 Quillora server started...\n");
    DebugClose();
  }
  ::umask(umaskBefore);
}

TEST_F(DebugLogTest, TextIsNeverAFormat) {
  DebugOpenPath(path);
  DebugPrint(L"%s %d %n\n");
  DebugPrintf(L"#36 ReadEncodingsMsg: %d\n", 5);
  DebugPrint(L"%%\n");
  EXPECT_EQ(ReadFile(path), "%s %d %n\n#36 ReadEncodingsMsg: 5\n%%\n");
}

// Short records are made on the stack, longer ones on the heap: both whole,
// in UTF-8, at every length around the boundary and for every byte length of
// a character.
TEST_F(DebugLogTest, RecordsOfEveryLengthArriveWhole) {
  struct Character {
    wchar_t wide;
    const char* utf8;
  };
  const Character characters[] = {{L'a', "a"}, {L'\u00E9', "\xC3\xA9"},
                                  {L'\u20AC', "\xE2\x82\xAC"},
                                  {static_cast<wchar_t>(0x1F600), "\xF0\x9F\x98\x80"}};
  for (const Character& c : characters) {
    for (const size_t length : {size_t{1}, size_t{509}, size_t{510}, size_t{511}, size_t{512},
                                size_t{513}, size_t{2100}}) {
      SCOPED_TRACE(testing::Message() << length << " of " << c.utf8);
      DebugOpenPath(path);
      const std::wstring text(length, c.wide);
      std::string expected;
      for (size_t i = 0; i < length; ++i) expected += c.utf8;
      DebugPrint(text);
      DebugPrintf(L"%ls\n", text.c_str());
      EXPECT_EQ(ReadFile(path), expected + expected + "\n");
    }
  }
}

TEST_F(DebugLogTest, FlagOffFromTheStartKeepsOnlyTheFirstRecord) {
  {
    std::ofstream old(path);
    old << "a record of the run before\n";
  }
  DebugOpenPath(path);  // the flag is on before the settings are read
  DebugPrint(L"#1 Quillora server started...\n");
  gDebugLogFlag = 0;    // the saved setting
  DebugPrint(L"#2 dropped\n");
  DebugClose();         // with the flag off the stream stays open
  EXPECT_EQ(ReadFile(path), "#1 Quillora server started...\n");

  // Switched on again, records go to the same open stream.
  gDebugLogFlag = 1;
  DebugPrint(L"#3 kept\n");
  EXPECT_EQ(ReadFile(path), "#1 Quillora server started...\n#3 kept\n");
}

TEST_F(DebugLogTest, FlagOffAndOnAgainLosesOnlyTheRecordsBetween) {
  DebugOpenPath(path);
  DebugPrint(L"before\n");
  gDebugLogFlag = 0;
  DebugPrint(L"between\n");
  DebugPrintf(L"between %d\n", 1);
  gDebugLogFlag = 1;
  DebugPrint(L"after\n");
  DebugClose();
  EXPECT_EQ(ReadFile(path), "before\nafter\n");
  DebugPrint(L"closed\n");
  EXPECT_EQ(ReadFile(path), "before\nafter\n");
}

TEST_F(DebugLogTest, FileThatCannotBeOpenedShowsTheBoxAndLogsNothing) {
  const std::string working = path;
  DebugOpenPath(working);
  DebugPrint(L"first\n");
  DebugOpenPath(::testing::TempDir() + "no-such-folder/Quillora.txt");

  const auto boxes = platform::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"File open failed");
  EXPECT_EQ(boxes[0].caption, L"Tessaline");
  EXPECT_EQ(boxes[0].type, platform::MB_OK);
  EXPECT_FALSE(boxes[0].hadOwner);

  // The stream is empty now: prints and the close do nothing, flag or not.
  DebugPrint(L"lost\n");
  DebugClose();
  DebugPrint(L"lost\n");
  EXPECT_EQ(ReadFile(working), "first\n");
  EXPECT_EQ(platform::RecordedMessageBoxes().size(), 1u);
}

TEST(PrintableBytes, EscapesEverythingOutsidePrintableAscii) {
  struct Case {
    std::string bytes;
    std::wstring text;
  };
  const Case cases[] = {
      {"RFB 003.003", L"RFB 003.003"},
      {" ~\\%s", L" ~\\%s"},
      {std::string("RFB\n#6 x\0\r", 10), L"RFB\\x0A#6 x\\x00\\x0D"},
      {"\x1f\x7f\x80\xff", L"\\x1F\\x7F\\x80\\xFF"},
      {"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableBytes(c.bytes), c.text) << c.bytes;
}

TEST_F(DebugLogTest, FullLogEndsWithOneRecordUntilTheNextOpen) {
  constexpr size_t kLimit = 100;
  const std::string record = "#40 Pointer 0 0 0\n";  // 18 bytes
  const std::wstring wide(record.begin(), record.end());
  const std::wstring fullWide(kDebugLogFullRecord);
  const std::string full(fullWide.begin(), fullWide.end());  // ASCII
  SetDebugLogLimit(kLimit);
  DebugOpenPath(path);
  for (int i = 0; i < 20; ++i) DebugPrint(wide);

  std::string expected;
  while (expected.size() + record.size() <= kLimit) expected += record;
  expected += full;
  EXPECT_EQ(ReadFile(path), expected);

  // A record exactly filling the limit still goes in; the next does not.
  SetDebugLogLimit(record.size());
  DebugOpenPath(path);
  DebugPrint(wide);
  DebugPrint(wide);
  DebugPrint(wide);
  EXPECT_EQ(ReadFile(path), record + full);
}

}  // namespace
}  // namespace quillora
