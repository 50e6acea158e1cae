#include "platform/thread/Thread.h"

#include <chrono>
#include <system_error>

#include "platform/Faults.h"

namespace platform {

Thread::~Thread() {
  if (thread_.joinable() && !IsCurrent()) thread_.join();
  if (thread_.joinable()) thread_.detach();
}

bool Thread::Create(std::function<int()> body) {
  if (faults().ThreadCreateFails()) return false;
  // std::thread reports a failed creation with an exception; the rest of the
  // server reports failures as results, so it stops here.
  try {
    thread_ = std::thread([this, body = std::move(body)] { exitCode_ = body(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

int Thread::Join() {
  if (thread_.joinable()) thread_.join();
  return exitCode_;
}

void Sleep(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
