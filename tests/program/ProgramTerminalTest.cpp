// The program in a real terminal: a tmux pane of a private tmux server runs
// it, the test types at the pane and reads its picture back.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "ProgramProcess.h"
#include "TestSupport.h"
#include "TmuxPane.h"
#include "Xvfb.h"

namespace programtest {
namespace {

using quillora::test::ShellWord;
using quillora::test::TmuxPane;

// The first line of a file once it has one (bounded), else "".
std::string WaitForLine(const std::string& path) {
  std::string line;
  quillora::test::Eventually(
      [&] {
        std::ifstream in(path);
        return std::getline(in, line) && !line.empty() && in.good();
      },
      kWait);
  return line;
}

class ProgramTerminalTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    if (!TmuxPane::Available()) GTEST_SKIP() << "tmux is not installed";
    status = folder + "/status";
  }
  void TearDown() override {
    // The pane's program gets SIGHUP first; what still runs is killed by its pid.
    pane.Close();
    ProgramTest::TearDown();
  }
  void Keys(const std::string& keys) const { pane.Keys(keys); }
  bool WaitFor(const std::string& text, const std::string& absent = "") const {
    return pane.WaitFor(text, absent, kWait);
  }
  // Shutdown, the second of the popup that F1 opens.
  void ChooseShutdown() const {
    Keys("F1");
    ASSERT_TRUE(WaitFor("Connect To"));
    Keys("Down");
    Keys("Enter");
  }

  // Runs the program in a pane of 80 x 24 with the test's folders; its pid
  // and, when it ends, its exit status are written to files. `device`: the
  // environment that chooses the display device.
  pid_t StartInPane(const std::string& device = "QUILLORA_DEVICE=virtual") {
    const std::string script = folder + "/pane.sh";
    std::ofstream out(script);
    out << "cd " << ShellWord(work) << " || exit 9\n";
    out << "export XDG_CONFIG_HOME=" << ShellWord(config)
        << " XDG_RUNTIME_DIR=" << ShellWord(runtime) << " " << device << "\n";
    // The program keeps the pid of the shell that writes it down. So it does in a cross build,
    // where the path is a script: each script execs the next, the last the emulator that runs
    // the program in the same process.
    out << "sh -c 'echo $$ > \"$1\"; exec \"$2\"' sh " << ShellWord(folder + "/pid") << " "
        << ShellWord(QUILLORA_PROGRAM) << "\n";
    out << "echo $? > " << ShellWord(status) << "\n";
    out.close();
    pane.Open("sh " + ShellWord(script), 80, 24);
    const pid_t pid = static_cast<pid_t>(std::atoi(WaitForLine(folder + "/pid").c_str()));
    if (pid > 0) Watch(pid);
    return pid;
  }

  TmuxPane pane{"quillora-program"};
  std::string status;
};

TEST_F(ProgramTerminalTest, TheDialogHidesShowsAgainAndShutsDownSavingTheTypedName) {
  StoreSettings("");
  const pid_t pid = StartInPane();
  ASSERT_GT(pid, 0);
  for (const char* text : {"Name:", "Display:", "HEXTILE", "Password:", "Log", "Cmd", "Ok"}) {
    ASSERT_TRUE(WaitFor(text)) << text;
  }
  Keys("F1");
  ASSERT_TRUE(WaitFor("Connect To"));
  Keys("Enter");  // Start, the first of the popup
  const auto listening = WaitListening(pid);
  ASSERT_TRUE(listening);

  Keys("-l Tessa");  // the focus is in the name field
  ASSERT_TRUE(WaitFor("Tessa]"));
  Keys("F2");  // Ok: saved, and the dialog hides
  // The status line follows the server within its period.
  ASSERT_TRUE(WaitFor("Quillora Server: running, port ", "Name:"));
  const std::string picture = pane.Picture();
  std::smatch port;
  ASSERT_TRUE(std::regex_search(
      picture, port, std::regex("Quillora Server: running, port ([0-9]+), [0-9]+ viewers?")))
      << picture;
  EXPECT_EQ(std::stoi(port[1]), *listening);
  // The settings ask no password: the line below says so, and how to set one.
  EXPECT_NE(picture.find("NO PASSWORD: any viewer gets in. Set one: Enter, tick \"Password:\""),
            std::string::npos)
      << picture;
  // The name was saved while the server ran with the one it was started with;
  // the line follows within the status period too.
  EXPECT_TRUE(WaitFor("Saved settings wait for a restart: Cmd, Shutdown, then run quillora again.",
                      "Name:"))
      << pane.Picture();
  EXPECT_EQ(Greeting(*listening), "RFB 003.006\n");
  EXPECT_EQ(Stored("sname"), "hex(1):" + Hex(std::string("Tessa") + '\0'));

  // A second start, with no terminal, brings the dialog back and ends.
  Child second;
  EXPECT_EQ(Run({}, &second), 0) << ReadFile(second.err);
  // This instance has a terminal, where its dialog shows: nothing to explain.
  EXPECT_EQ(ReadFile(second.err).find("without a terminal"), std::string::npos);
  ASSERT_TRUE(WaitFor("Tessa]", "Enter shows the dialog"));
  // Enter does it too.
  Keys("F2");
  ASSERT_TRUE(WaitFor("Enter shows the dialog", "Name:"));
  Keys("Enter");
  ASSERT_TRUE(WaitFor("Name:", "Enter shows the dialog"));

  Keys("-l Lake");
  ASSERT_TRUE(WaitFor("TessaLake]"));
  ASSERT_NO_FATAL_FAILURE(ChooseShutdown());
  EXPECT_EQ(WaitForLine(status), "0");
  EXPECT_EQ(Stored("sname"), "hex(1):" + Hex(std::string("TessaLake") + '\0'));
}

TEST_F(ProgramTerminalTest, AStartOnAPortInUseSaysSoAndTheNextStartServesOnceItIsFree) {
  StoreSettings("");
  int blocker = -1;
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(StoreTakenPort(blocker, port));
  const pid_t pid = StartInPane();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor("Name:"));
  Keys("F1");
  ASSERT_TRUE(WaitFor("Connect To"));
  Keys("Enter");  // Start
  Keys("F2");     // Ok: the dialog hides and the status line shows
  const std::string stopped =
      "Quillora Server: stopped: Could not bind socket: port " + std::to_string(port) + " is in use";
  EXPECT_TRUE(WaitFor(stopped, "Name:")) << pane.Picture();

  close(blocker);
  Keys("Enter");
  ASSERT_TRUE(WaitFor("Name:"));
  Keys("F1");
  ASSERT_TRUE(WaitFor("Connect To"));
  Keys("Enter");  // Start again: formerly refused, the server being "running"
  EXPECT_EQ(WaitListening(pid), port);
  Keys("F2");
  EXPECT_TRUE(WaitFor("Quillora Server: running, port " + std::to_string(port) + ", 0 viewers",
                      "Name:"))
      << pane.Picture();
  Keys("Enter");
  ASSERT_TRUE(WaitFor("Name:"));
  ASSERT_NO_FATAL_FAILURE(ChooseShutdown());
  EXPECT_EQ(WaitForLine(status), "0");
}

TEST_F(ProgramTerminalTest, TheStatusLineSaysWhenTheXDisplayHasGone) {
  if (!quillora::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  std::string error;
  auto x = quillora::test::Xvfb::Start({}, error);
  ASSERT_NE(x, nullptr) << error;
  StoreSettings("");
  const pid_t pid = StartInPane("QUILLORA_DEVICE=x11 DISPLAY=" + x->Name());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor("Name:"));
  Keys("F1");
  ASSERT_TRUE(WaitFor("Connect To"));
  Keys("Enter");  // Start
  const auto port = WaitListening(pid);
  ASSERT_TRUE(port);
  Keys("F2");
  ASSERT_TRUE(WaitFor("Quillora Server: running, port ", "Name:"));

  x->Kill();
  // A viewer's setup meets the end; it and every later one are refused.
  for (int viewer = 0; viewer < 2; ++viewer) {
    auto peer = quillora::test::Peer::Connect(*port, kWait);
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->ClosedByServer(kWait));
  }
  EXPECT_TRUE(WaitFor("Quillora Server: the display has gone, viewers are refused"))
      << pane.Picture();
  const std::string refused = "#FB Display has gone (its X server ended), viewer refused!\n";
  EXPECT_TRUE(quillora::test::Eventually([&] { return quillora::test::Occurrences(Log(), refused) == 2; }, kWait))
      << Log();
  Keys("Enter");
  ASSERT_TRUE(WaitFor("Name:"));
  ASSERT_NO_FATAL_FAILURE(ChooseShutdown());
  EXPECT_EQ(WaitForLine(status), "0");
}

}  // namespace
}  // namespace programtest
