// Whether a display device's frame lock was left behind by the code under
// test.
#pragma once

#include <thread>

#include "platform/display/VirtualDevice.h"

namespace quillora::test {

// True when another thread can take the device's frame lock: no surface
// lock was left behind. (The lock is recursive, so the test's own thread
// could always take it.)
inline bool FrameLockFree(platform::VirtualDevice& device) {
  bool free = false;
  std::thread([&] {
    free = device.FrameLock().try_lock();
    if (free) device.FrameLock().unlock();
  }).join();
  return free;
}

}  // namespace quillora::test
