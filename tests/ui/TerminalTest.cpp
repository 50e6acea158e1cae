// The terminal renderer once for real: the test dialog in a tmux pane, driven
// with keys sent to the pane and read back from its picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "TmuxPane.h"

namespace {

using namespace std::chrono_literals;
using quillora::test::TmuxPane;

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxPane::Available()) GTEST_SKIP() << "tmux is not installed";
    result = testing::TempDir() + "quillora-ui-" + std::to_string(getpid()) + ".out";
    std::remove(result.c_str());
  }
  void TearDown() override { std::remove(result.c_str()); }
  void Keys(const std::string& keys) const { pane.Keys(keys); }
  bool WaitFor(const std::string& text) const { return pane.WaitFor(text); }
  std::string WaitForResult() const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(result);
      std::string line;
      if (std::getline(in, line) && !line.empty()) return line;
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }

  TmuxPane pane{"quillora-ui"};
  std::string result;
};

TEST_F(TerminalTest, TheDialogIsDrawnAndWorksByKeys) {
  pane.Open(QUILLORA_TERMINAL_DEMO " " + result, 60, 20);
  ASSERT_TRUE(WaitFor("Name:"));
  EXPECT_TRUE(WaitFor("Quillora Server"));
  EXPECT_TRUE(WaitFor("Cmd"));
  EXPECT_TRUE(WaitFor("< HEXTILE"));
  Keys("-l 'abcd'");
  ASSERT_TRUE(WaitFor("abcd]"));
  Keys("Escape");  // Back: Backspace in the field
  ASSERT_TRUE(WaitFor("abc]"));
  Keys("Tab");
  Keys("-l '4x2'");
  ASSERT_TRUE(WaitFor("42]"));
  Keys("Tab");
  Keys("Right");
  ASSERT_TRUE(WaitFor("< RAW"));
  Keys("Tab");
  Keys("Space");
  ASSERT_TRUE(WaitFor("[x] Password:"));
  Keys("F1");
  ASSERT_TRUE(WaitFor("Connect To"));
  Keys("Down");
  Keys("Enter");  // Shutdown
  EXPECT_EQ(WaitForResult(), "0|abc|42|1");
}

TEST_F(TerminalTest, TheRightSoftKeyAndAShortPane) {
  pane.Open(QUILLORA_TERMINAL_DEMO " " + result, 40, 8);
  ASSERT_TRUE(WaitFor("Name:"));
  Keys("BTab");  // "Log", further down than the pane shows
  ASSERT_TRUE(WaitFor("[ ] Log"));
  EXPECT_TRUE(WaitFor("Ok\n"));  // the right soft key fills the bottom-right corner
  Keys("F2");
  EXPECT_EQ(WaitForResult(), "7|||0");
}

}  // namespace
