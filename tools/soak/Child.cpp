#include "Child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace quillora::soak {

namespace {
using Clock = std::chrono::steady_clock;
}

Child::~Child() {
  if (pid > 0 && !status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  CloseInput();
  if (out >= 0) ::close(out);
}

bool Child::Spawn(const std::vector<std::string>& argv, const std::string& folder,
                  const std::string& errFile, bool pipes) {
  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  if (pipes && (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0)) return false;
  const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (err < 0) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid = ::fork();
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(pipes ? inPipe[0] : devNull, STDIN_FILENO);
    ::dup2(pipes ? outPipe[1] : err, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(err);
  if (pipes) {
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    in = inPipe[1];
    out = outPipe[0];
  }
  return pid > 0;
}

bool Child::Send(const std::string& text) {
  return in >= 0 && ::write(in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void Child::CloseInput() {
  if (in >= 0) ::close(in);
  in = -1;
}

std::optional<std::string> Child::ReadLine(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    const auto newline = pending.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (out < 0 || left.count() <= 0) return std::nullopt;
    pollfd p{out, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(out, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(out);
      out = -1;
      return std::nullopt;
    }
    pending.append(buffer, static_cast<size_t>(n));
  }
}

std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!status && pid > 0) {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) == pid) {
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

bool Child::Running() { return pid > 0 && !Wait(std::chrono::milliseconds(0)); }

}  // namespace quillora::soak
