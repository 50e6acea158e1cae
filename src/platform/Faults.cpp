#include "platform/Faults.h"

#include <array>
#include <mutex>

namespace platform {

namespace {
// One per service that has switches.
constexpr size_t kMaxServices = 8;

struct Resets {
  std::mutex mutex;
  std::array<void (*)(), kMaxServices> resets{};
  size_t count = 0;
};

Resets& TheResets() {
  static Resets resets;
  return resets;
}
}  // namespace

void ResetFaults() {
  Resets& all = TheResets();
  std::lock_guard lock(all.mutex);
  for (size_t i = 0; i < all.count; ++i) all.resets[i]();
}

void AddFaultsReset(void (*reset)()) {
  Resets& all = TheResets();
  std::lock_guard lock(all.mutex);
  if (all.count < all.resets.size()) all.resets[all.count++] = reset;
}

int TakeOne(std::atomic<int>& counter) {
  int n = counter.load();
  while (n > 0 && !counter.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0 ? n : 0;
}

bool ReachedOne(std::atomic<int>& counter) {
  int n = counter.load();
  while (n > 1 && !counter.compare_exchange_weak(n, n - 1)) {
  }
  return n == 1;
}

}  // namespace platform
