// Counts the allocations made on any thread while one of these is counting:
// a grab runs once per viewer per update period and must allocate nothing.
#pragma once

namespace quillora::test {

class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  // Stops counting; the allocations made since construction.
  int Stop();
};

}  // namespace quillora::test
