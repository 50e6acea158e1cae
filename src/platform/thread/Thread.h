// Threads under the names the server uses: a created thread runs at once and
// is joined by its owner. Creation can fail (and can be made to fail in tests).
#pragma once

#include <functional>
#include <thread>

namespace platform {

// Neither copyable nor movable: the running function writes its exit code
// into this object, so the object must stay where the thread was started.
// Create again after Join to run another function on a fresh thread.
class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  Thread(Thread&&) = delete;
  Thread& operator=(Thread&&) = delete;
  // Joins a thread still running. Destroying a Thread on its own thread is a
  // fault (it could neither join nor safely let the thread go on writing into
  // freed memory): the program stops with a message.
  ~Thread();

  // Starts `body` on a new thread; false when no thread could be created, or
  // when a thread started earlier has not been joined yet.
  [[nodiscard]] bool Create(std::function<int()> body);
  bool Joinable() const { return thread.joinable(); }
  // Waits for the thread to end and returns its exit code (0 when none ran).
  // Joining from the thread itself is a fault, as for the destructor.
  int Join();
  bool IsCurrent() const { return thread.get_id() == std::this_thread::get_id(); }

 private:
  std::thread thread;
  int exitCode = 0;
};

void Sleep(unsigned milliseconds);

}  // namespace platform
