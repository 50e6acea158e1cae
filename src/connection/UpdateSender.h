// Writes one connection's framebuffer updates from a thread of its own, so
// that a viewer that stops reading holds up nobody but itself: UpdateThread
// hands an encoded update over and goes on to the next viewer at once.
//
// One update at a time: a connection whose previous update is still going out
// is passed over (Busy) before its screen is grabbed, so no change is lost and
// it gets the newest frame once it is ready.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/thread/Thread.h"
#include "update/FrameCache.h"

namespace quillora {

class UpdateSender {
 public:
  // Writes one update to the viewer; runs on the sender's thread.
  using Write = std::function<void(const EncodedUpdate&)>;
  // Runs on the sender's thread as its last step.
  using Ended = std::function<void()>;

  UpdateSender() = default;
  UpdateSender(const UpdateSender&) = delete;
  UpdateSender& operator=(const UpdateSender&) = delete;
  ~UpdateSender();  // stops and joins

  // Starts the thread; false when it could not be created.
  [[nodiscard]] bool Start(Write write, Ended ended);
  // An update has been handed over and is not yet written.
  bool Busy() const { return busy.load(std::memory_order_acquire); }
  // Hands one update over; only while not Busy.
  void Hand(std::shared_ptr<const EncodedUpdate> update);
  // Asks the thread to end after the update it is writing (an update handed
  // over and not yet begun is still written, to a closed socket it is quick).
  // Does not wait; safe from any thread, also before Start.
  void RequestStop();
  // RequestStop and wait for the thread.
  void Stop();

 private:
  int Run();

  Write write;
  Ended ended;
  std::mutex mutex;
  std::condition_variable wake;
  std::shared_ptr<const EncodedUpdate> next;  // under mutex
  bool stopping = false;                      // under mutex
  std::atomic<bool> busy{false};
  platform::Thread thread;
};

}  // namespace quillora
