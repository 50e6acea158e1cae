#include "AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> gCountAllocations{false};
std::atomic<int> gAllocations{0};

void* Allocate(std::size_t size) {
  if (gCountAllocations) ++gAllocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* AllocateOrStop(std::size_t size) {
  void* p = Allocate(size);
  if (!p) std::abort();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return AllocateOrStop(size); }
void* operator new[](std::size_t size) { return AllocateOrStop(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace quillora::test {

AllocationCount::AllocationCount() {
  gAllocations = 0;
  gCountAllocations = true;
}

AllocationCount::~AllocationCount() { gCountAllocations = false; }

int AllocationCount::Stop() {
  gCountAllocations = false;
  return gAllocations;
}

}  // namespace quillora::test
