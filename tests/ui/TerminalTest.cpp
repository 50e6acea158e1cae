// The terminal renderer once for real: the test dialog in a tmux pane, driven
// with keys sent to the pane and read back from its picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string Shell(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    socket = "quillora-ui-" + std::to_string(getpid());
    result = testing::TempDir() + socket + ".out";
    std::remove(result.c_str());
  }
  void TearDown() override {
    // Our own tmux server only, by its private socket.
    if (!socket.empty()) Shell(Tmux("kill-server") + " 2>/dev/null");
    std::remove(result.c_str());
  }
  std::string Tmux(const std::string& args) const { return "tmux -L " + socket + " " + args; }
  std::string Pane() const { return Shell(Tmux("capture-pane -p -t ui")); }
  void Keys(const std::string& keys) const { Shell(Tmux("send-keys -t ui " + keys)); }
  // Waits, bounded, until the pane shows the text.
  bool WaitFor(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the pane never showed \"" << text << "\":\n" << Pane();
    return false;
  }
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

  std::string socket;
  std::string result;
};

TEST_F(TerminalTest, TheDialogIsDrawnAndWorksByKeys) {
  Shell(Tmux("-f /dev/null new-session -d -s ui -x 60 -y 20 '" QUILLORA_TERMINAL_DEMO " " +
           result + "'"));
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
  Shell(Tmux("-f /dev/null new-session -d -s ui -x 40 -y 8 '" QUILLORA_TERMINAL_DEMO " " +
           result + "'"));
  ASSERT_TRUE(WaitFor("Name:"));
  Keys("BTab");  // "Log", further down than the pane shows
  ASSERT_TRUE(WaitFor("[ ] Log"));
  EXPECT_TRUE(WaitFor("Ok\n"));  // the right soft key fills the bottom-right corner
  Keys("F2");
  EXPECT_EQ(WaitForResult(), "7|||0");
}

}  // namespace
