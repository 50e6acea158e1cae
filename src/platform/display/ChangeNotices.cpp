#include "platform/display/ChangeNotices.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

struct ChangeNotices::List {
  // Held while notices run, so that a watch ending waits for them.
  std::mutex mutex;
  std::vector<std::pair<const Watch*, ChangeNotice>> notices;
  // The size of `notices`, read without the lock by Tell.
  std::atomic<size_t> count{0};
};

class ChangeNotices::Watch final : public ChangeWatch {
 public:
  explicit Watch(std::shared_ptr<List> watched) : list(std::move(watched)) {}
  ~Watch() override {
    std::lock_guard lock(list->mutex);
    std::erase_if(list->notices, [this](const auto& entry) { return entry.first == this; });
    list->count = list->notices.size();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  std::shared_ptr<List> list;
};

ChangeNotices::ChangeNotices() : list(std::make_shared<List>()) {}

std::unique_ptr<ChangeWatch> ChangeNotices::Add(ChangeNotice notice) {
  auto watch = std::make_unique<Watch>(list);
  std::lock_guard lock(list->mutex);
  list->notices.emplace_back(watch.get(), std::move(notice));
  list->count = list->notices.size();
  return watch;
}

void ChangeNotices::Tell() {
  // A watch added meanwhile may miss this change: a notice is a hint, and
  // the watcher looks at the screen on its own time as well.
  if (list->count.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(list->mutex);
  for (const auto& entry : list->notices) entry.second();
}

size_t ChangeNotices::Count() const { return list->count.load(); }

}  // namespace platform
