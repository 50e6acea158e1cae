// Password guessing, slowed per address: after a few failed responses from
// one address, its next connections wait before their challenge, longer with
// every further failure; a right password forgets the address. Other
// addresses are never slowed, and the table of addresses has a bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace quillora {

struct GuessLimits {
  // This many failed responses within `window` start the waits.
  int freeFailures = 5;
  std::chrono::milliseconds window{60'000};
  // The first wait, doubled by each further failure up to maxWait.
  std::chrono::milliseconds firstWait{1'000};
  std::chrono::milliseconds maxWait{60'000};
  // Addresses remembered; the one whose last failure is oldest goes first.
  size_t maxAddresses = 4096;
  // A slowed address is written to the log at most once in this time.
  std::chrono::milliseconds recordEvery{60'000};
};

class GuessThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  void SetLimits(const GuessLimits& newLimits);

  struct Wait {
    std::chrono::milliseconds wait{0};
    bool record = false;  // the first slowed connection of the address this minute
    int failures = 0;     // failed responses counted so far
  };
  // For a connection from `address` (IPv4, network order) about to be sent
  // its challenge: how long it waits first.
  Wait Before(uint32_t address, Clock::time_point now);
  void Failed(uint32_t address, Clock::time_point now);
  void Succeeded(uint32_t address);
  size_t Addresses();

 private:
  struct Entry {
    std::deque<Clock::time_point> recent;  // the latest failures, at most freeFailures
    bool slowed = false;
    int further = 0;  // failures since the waits began
    Clock::time_point last;
    bool recorded = false;
    Clock::time_point recordedAt;
  };
  std::chrono::milliseconds WaitOf(const Entry& entry) const;
  // A slowed address that has been quiet for a window after its wait is forgiven.
  bool Forgiven(const Entry& entry, Clock::time_point now) const;

  std::mutex mutex;
  GuessLimits limits;
  std::unordered_map<uint32_t, Entry> entries;
};

}  // namespace quillora
