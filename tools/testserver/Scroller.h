// --scroll: the scene of load runs on the virtual device. Frame k goes up at
// k periods after the start, on an absolute schedule: a tick that comes late
// is shown as soon as it can be, the ticks after it stay where they were, and
// each tick shows exactly one frame (k + 1 after k, never two numbers at once).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "Scene.h"
#include "platform/display/VirtualDevice.h"

namespace quillora::tools {

class Scroller {
 public:
  // `times`, when given, gets the line "k t" after frame k is written (t the
  // CLOCK_MONOTONIC time in nanoseconds), flushed at once; it stays the
  // caller's. The picture must be as wide as the device.
  Scroller(platform::VirtualDevice& device, scene::Picture picture,
           std::chrono::milliseconds period, bool tagged, std::FILE* times);
  Scroller(const Scroller&) = delete;
  Scroller& operator=(const Scroller&) = delete;
  ~Scroller();

  // Shows frame 0 at once and starts the schedule.
  void Start();
  void Stop();

 private:
  void Run();
  void Show(uint32_t frame);

  platform::VirtualDevice& device;
  const scene::Picture picture;
  const std::chrono::milliseconds period;
  const bool tagged;
  std::FILE* const times;
  std::vector<uint16_t> frameBuffer;  // composed outside the frame lock

  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;  // under mutex
  std::thread thread;
};

}  // namespace quillora::tools
