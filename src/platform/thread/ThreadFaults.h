// The thread service's test switches and its one seam.
#pragma once

#include <atomic>

namespace platform {

struct ThreadFaults {
  std::atomic<bool> threadCreate{false};  // CreateThread fails
  // > 0: the n-th thread creation from now fails, once (1: the next one).
  std::atomic<int> threadCreateFailsAt{0};

  void Reset();
};

ThreadFaults& threadFaults();

namespace faults {
// Whether this thread creation is to fail.
bool ThreadCreateFails();
}  // namespace faults

}  // namespace platform
