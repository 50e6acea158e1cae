#include "connection/UpdateSender.h"

#include <utility>

namespace quillora {

UpdateSender::~UpdateSender() { Stop(); }

bool UpdateSender::Start(Write writeUpdate, Ended onEnd) {
  write = std::move(writeUpdate);
  ended = std::move(onEnd);
  return thread.Create([this] { return Run(); }, platform::kViewerStackSize);
}

void UpdateSender::Hand(std::shared_ptr<const EncodedUpdate> update) {
  busy.store(true, std::memory_order_release);
  {
    std::lock_guard lock(mutex);
    next = std::move(update);
  }
  wake.notify_one();
}

void UpdateSender::RequestStop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_one();
}

void UpdateSender::Stop() {
  RequestStop();
  thread.Join();
}

int UpdateSender::Run() {
  // UpdateThread hands every viewer its update in one pass; the writes run
  // after that pass instead of inside it, so its period stays its own.
  platform::DeferToWaker();
  for (;;) {
    std::shared_ptr<const EncodedUpdate> update;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return next || stopping; });
      if (!next) break;
      update = std::move(next);
    }
    write(*update);
    // The buffer goes back for reuse before the connection counts as free.
    update.reset();
    busy.store(false, std::memory_order_release);
  }
  if (ended) ended();
  return 0;
}

}  // namespace quillora
