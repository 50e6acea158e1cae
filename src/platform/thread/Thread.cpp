#include "platform/thread/Thread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/Faults.h"

namespace platform {

namespace {
[[noreturn]] void SelfWaitFault(const char* what) {
  std::fprintf(stderr, "platform::Thread: %s on its own thread\n", what);
  std::fflush(stderr);
  std::abort();
}
}  // namespace

Thread::~Thread() {
  if (!thread.joinable()) return;
  if (IsCurrent()) SelfWaitFault("destroyed");
  thread.join();
}

bool Thread::Create(std::function<int()> body) {
  // Assigning over a joinable std::thread terminates the program.
  if (thread.joinable()) return false;
  if (faults().ThreadCreateFails()) return false;
  exitCode = 0;
  // std::thread reports a failed creation with an exception; the rest of the
  // server reports failures as results, so it stops here.
  try {
    thread = std::thread([this, body = std::move(body)] { exitCode = body(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

int Thread::Join() {
  if (thread.joinable()) {
    if (IsCurrent()) SelfWaitFault("joined");
    thread.join();
  }
  return exitCode;
}

void Sleep(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
