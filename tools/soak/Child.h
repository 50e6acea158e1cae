// A process the soak run starts, and the only kind it ends: by its own pid,
// never by name.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillora::soak {

class Child {
 public:
  Child() = default;
  ~Child();  // a child still running is killed and reaped
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Runs `argv` in `folder`, standard error to `errFile`. With `pipes`
  // standard input and output are pipes to this process (Send, ReadLine);
  // else input is /dev/null and output goes to `errFile` too.
  bool Spawn(const std::vector<std::string>& argv, const std::string& folder,
             const std::string& errFile, bool pipes);

  pid_t Pid() const { return pid; }
  bool Send(const std::string& text);
  void CloseInput();
  // The next line of standard output (without its end) within `limit`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
  // The exit status (128 + signal) once it has ended within `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  bool Running();

 private:
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  std::string pending;
  std::optional<int> status;
};

}  // namespace quillora::soak
