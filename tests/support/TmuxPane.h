// A pane of a tmux server of the test's own, reached by a private socket: a
// program runs in it, keys are sent to it and its picture is read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace quillora::test {

// Runs a shell command line; what it writes to standard output.
inline std::string Shell(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// One word of a shell command line, whatever it holds.
inline std::string ShellWord(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class TmuxPane {
 public:
  static bool Available() { return !Shell("command -v tmux").empty(); }

  // `name` and the test process's pid name the socket.
  explicit TmuxPane(const std::string& name) : socket(name + "-" + std::to_string(getpid())) {}
  ~TmuxPane() { Close(); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Runs the shell command line in a pane of the size.
  void Open(const std::string& command, int columns, int rows) const {
    Shell(Tmux("-f /dev/null new-session -d -s ui -x " + std::to_string(columns) + " -y " +
               std::to_string(rows) + " " + ShellWord(command)));
  }
  // Ends our own server only, by its socket: the pane's program gets SIGHUP.
  void Close() const { Shell(Tmux("kill-server") + " 2>/dev/null"); }
  std::string Picture() const { return Shell(Tmux("capture-pane -p -t ui")); }
  void Keys(const std::string& keys) const { Shell(Tmux("send-keys -t ui " + keys)); }
  // Waits, bounded, until the pane shows `text` and not `absent`.
  bool WaitFor(const std::string& text, const std::string& absent = "",
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string picture;
    while (std::chrono::steady_clock::now() < deadline) {
      picture = Picture();
      if (picture.find(text) != std::string::npos &&
          (absent.empty() || picture.find(absent) == std::string::npos)) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the pane never showed \"" << text << "\":\n" << picture;
    return false;
  }

 private:
  std::string Tmux(const std::string& args) const { return "tmux -L " + socket + " " + args; }

  std::string socket;
};

}  // namespace quillora::test
