// Threads under the names the server uses: a created thread runs at once and
// is joined by its owner. Creation can fail (and can be made to fail in tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

// The sanitizers keep redzones and shadow frames on the stack: a frame
// needs several times its plain size there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// The system's own size (8 MiB of address space on Linux).
inline constexpr size_t kSystemStackSize = 0;
// For each of a viewer's threads: its set-up, its message reader and its
// update sender. Every viewer has its own, so at the system's size a few
// hundred viewers would take more address space than a 32-bit device has.
// Their deepest paths (a file-transfer block, the log's formatting, a
// capture's set-up) stay well inside this.
inline constexpr size_t kViewerStackSize = kSanitizedBuild ? size_t{1} << 20 : size_t{256} << 10;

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

  // Starts `body` on a new thread with a stack of `stackSize` bytes (the
  // system's size for kSystemStackSize); false when no thread could be
  // created, or when a thread started earlier has not been joined yet.
  [[nodiscard]] bool Create(std::function<int()> body, size_t stackSize = kSystemStackSize);
  bool Joinable() const { return started; }
  // Waits for the thread to end and returns its exit code (0 when none ran).
  // Joining from the thread itself is a fault, as for the destructor.
  int Join();
  bool IsCurrent() const;

 private:
  static void* Entry(void* self);

  std::function<int()> function;
  uintptr_t handle = 0;  // the pthread_t, while started
  bool started = false;
  int exitCode = 0;
};

void Sleep(unsigned milliseconds);

// The calling thread no longer takes the processor from the thread that woke
// it: it runs when that one waits or its time slice ends, with the same share
// as before. For work handed over in bursts (one update per viewer in a
// pass), so that handing it over costs the handing thread no switches.
// False when the system refused; the thread then runs as it did.
bool DeferToWaker();

}  // namespace platform
