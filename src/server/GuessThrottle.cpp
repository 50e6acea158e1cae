#include "server/GuessThrottle.h"

#include <algorithm>

namespace quillora {

void GuessThrottle::SetLimits(const GuessLimits& newLimits) {
  std::lock_guard lock(mutex);
  limits = newLimits;
  limits.freeFailures = std::max(limits.freeFailures, 1);
  limits.maxAddresses = std::max<size_t>(limits.maxAddresses, 1);
  entries.clear();
}

std::chrono::milliseconds GuessThrottle::WaitOf(const Entry& entry) const {
  if (!entry.slowed) return std::chrono::milliseconds(0);
  // Doubling stops well before the shift could overflow.
  std::chrono::milliseconds wait = limits.firstWait;
  for (int i = 0; i < entry.further && wait < limits.maxWait; ++i) wait *= 2;
  return std::min(wait, limits.maxWait);
}

bool GuessThrottle::Forgiven(const Entry& entry, Clock::time_point now) const {
  return now - entry.last > limits.window + WaitOf(entry);
}

GuessThrottle::Wait GuessThrottle::Before(uint32_t address, Clock::time_point now) {
  std::lock_guard lock(mutex);
  const auto it = entries.find(address);
  if (it == entries.end()) return {};
  Entry& entry = it->second;
  if (!entry.slowed) return {};
  if (Forgiven(entry, now)) {
    entries.erase(it);
    return {};
  }
  Wait wait{WaitOf(entry), false, limits.freeFailures + entry.further};
  if (!entry.recorded || now - entry.recordedAt >= limits.recordEvery) {
    entry.recorded = true;
    entry.recordedAt = now;
    wait.record = true;
  }
  return wait;
}

void GuessThrottle::Failed(uint32_t address, Clock::time_point now) {
  std::lock_guard lock(mutex);
  auto it = entries.find(address);
  if (it != entries.end() && it->second.slowed && Forgiven(it->second, now)) {
    entries.erase(it);
    it = entries.end();
  }
  if (it == entries.end()) {
    if (entries.size() >= limits.maxAddresses) {
      const auto oldest = std::min_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.second.last < b.second.last;
      });
      entries.erase(oldest);
    }
    it = entries.emplace(address, Entry{}).first;
  }
  Entry& entry = it->second;
  entry.last = now;
  if (entry.slowed) {
    // Each further failure doubles the wait; past the cap the count stops.
    if (WaitOf(entry) < limits.maxWait) ++entry.further;
    return;
  }
  entry.recent.push_back(now);
  while (!entry.recent.empty() &&
         (entry.recent.size() > static_cast<size_t>(limits.freeFailures) ||
          now - entry.recent.front() > limits.window)) {
    entry.recent.pop_front();
  }
  if (entry.recent.size() >= static_cast<size_t>(limits.freeFailures)) {
    entry.slowed = true;
    entry.recent.clear();
  }
}

void GuessThrottle::Succeeded(uint32_t address) {
  std::lock_guard lock(mutex);
  entries.erase(address);
}

size_t GuessThrottle::Addresses() {
  std::lock_guard lock(mutex);
  return entries.size();
}

}  // namespace quillora
