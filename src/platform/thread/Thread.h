// Threads under the names the server uses: a created thread runs at once and
// is joined by its owner. Creation can fail (and can be made to fail in tests).
#pragma once

#include <functional>
#include <thread>

namespace platform {

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  Thread(Thread&&) = default;
  Thread& operator=(Thread&&) = default;
  ~Thread();  // joins a thread still running

  // Starts `body` on a new thread; false when no thread could be created.
  bool Create(std::function<int()> body);
  bool Joinable() const { return thread_.joinable(); }
  // Waits for the thread to end and returns its exit code (0 when none ran).
  int Join();
  bool IsCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  std::thread thread_;
  int exitCode_ = 0;
};

void Sleep(unsigned milliseconds);

}  // namespace platform
