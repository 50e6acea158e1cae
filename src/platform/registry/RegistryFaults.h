// The registry's test switches and the seams Registry.cpp calls. A failing
// call returns ERROR_ACCESS_DENIED and changes nothing.
#pragma once

#include <atomic>

namespace platform {

struct RegistryFaults {
  // > 0: the n-th RegSetValueExW from now fails, once (1: the next one).
  std::atomic<int> regValueWriteFailsAt{0};
  std::atomic<bool> regCreateKey{false};  // every RegCreateKeyExW fails
  std::atomic<bool> regOpenKey{false};    // every RegOpenKeyExW fails

  void Reset();
};

RegistryFaults& registryFaults();

namespace faults {
bool CreateKeyFails();
bool OpenKeyFails();
bool ValueWriteFails();
}  // namespace faults

}  // namespace platform
