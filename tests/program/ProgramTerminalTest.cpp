// The program in a real terminal: a tmux pane of a private tmux server runs
// it, the test types at the pane and reads its picture back.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "ProgramProcess.h"
#include "TestSupport.h"

namespace programtest {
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

// A word for a shell command line, whatever it holds.
std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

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
    if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    socket = "quillora-program-" + std::to_string(getpid());
    status = folder + "/status";
  }
  void TearDown() override {
    // Our own tmux server only, by its private socket; its pane's program
    // gets SIGHUP, and whatever still runs is killed by its pid after.
    if (!socket.empty()) Shell(Tmux("kill-server") + " 2>/dev/null");
    ProgramTest::TearDown();
  }
  std::string Tmux(const std::string& args) const { return "tmux -L " + socket + " " + args; }
  std::string Pane() const { return Shell(Tmux("capture-pane -p -t ui")); }
  void Keys(const std::string& keys) const { Shell(Tmux("send-keys -t ui " + keys)); }
  // Waits, bounded, until the pane shows `text` and not `absent`.
  bool WaitFor(const std::string& text, const std::string& absent = "") const {
    std::string pane;
    const bool shown = quillora::test::Eventually(
        [&] {
          pane = Pane();
          return pane.find(text) != std::string::npos &&
                 (absent.empty() || pane.find(absent) == std::string::npos);
        },
        kWait);
    if (!shown) ADD_FAILURE() << "the pane never showed \"" << text << "\":\n" << pane;
    return shown;
  }

  // Runs the program in a pane of 80 x 24 with the test's folders; its pid
  // and, when it ends, its exit status are written to files.
  pid_t StartInPane() {
    const std::string script = folder + "/pane.sh";
    std::ofstream out(script);
    out << "cd " << Quoted(work) << " || exit 9\n";
    out << "export XDG_CONFIG_HOME=" << Quoted(config) << " XDG_RUNTIME_DIR=" << Quoted(runtime)
        << " QUILLORA_DEVICE=virtual\n";
    // The program keeps the pid of the shell that writes it down.
    out << "sh -c 'echo $$ > \"$1\"; exec \"$2\"' sh " << Quoted(folder + "/pid") << " "
        << Quoted(QUILLORA_PROGRAM) << "\n";
    out << "echo $? > " << Quoted(status) << "\n";
    out.close();
    Shell(Tmux("-f /dev/null new-session -d -s ui -x 80 -y 24 " + Quoted("sh " + script)));
    const pid_t pid = static_cast<pid_t>(std::atoi(WaitForLine(folder + "/pid").c_str()));
    if (pid > 0) Watch(pid);
    return pid;
  }

  std::string socket;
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
  const std::string pane = Pane();
  std::smatch port;
  ASSERT_TRUE(std::regex_search(pane, port,
                                std::regex("Quillora Server: running, port ([0-9]+), [0-9]+ viewers?")))
      << pane;
  EXPECT_EQ(std::stoi(port[1]), *listening);
  EXPECT_EQ(Greeting(*listening), "RFB 003.006\n");
  EXPECT_EQ(Stored("sname"), "hex(1):" + Hex(std::string("Tessa") + '\0'));

  // A second start, with no terminal, brings the dialog back and ends.
  Child second;
  EXPECT_EQ(Run({}, &second), 0) << ReadFile(second.err);
  ASSERT_TRUE(WaitFor("Tessa]", "Enter shows the dialog"));
  // Enter does it too.
  Keys("F2");
  ASSERT_TRUE(WaitFor("Enter shows the dialog", "Name:"));
  Keys("Enter");
  ASSERT_TRUE(WaitFor("Name:", "Enter shows the dialog"));

  Keys("-l Lake");
  ASSERT_TRUE(WaitFor("TessaLake]"));
  Keys("F1");
  ASSERT_TRUE(WaitFor("Connect To"));
  Keys("Down");
  Keys("Enter");  // Shutdown
  EXPECT_EQ(WaitForLine(status), "0");
  EXPECT_EQ(Stored("sname"), "hex(1):" + Hex(std::string("TessaLake") + '\0'));
}

}  // namespace
}  // namespace programtest
