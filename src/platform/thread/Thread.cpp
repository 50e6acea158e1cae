#include "platform/thread/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/thread/ThreadFaults.h"

namespace platform {

namespace {
static_assert(sizeof(pthread_t) <= sizeof(uintptr_t));

[[noreturn]] void SelfWaitFault(const char* what) {
  std::fprintf(stderr, "platform::Thread: %s on its own thread\n", what);
  std::fflush(stderr);
  std::abort();
}

pthread_t ToPthread(uintptr_t handle) {
  pthread_t t{};
  std::memcpy(&t, &handle, sizeof t);
  return t;
}
}  // namespace

Thread::~Thread() {
  if (!started) return;
  if (IsCurrent()) SelfWaitFault("destroyed");
  Join();
}

void* Thread::Entry(void* self) {
  auto* thread = static_cast<Thread*>(self);
  thread->exitCode = thread->function();
  return nullptr;
}

bool Thread::Create(std::function<int()> body, size_t stackSize) {
  if (started) return false;
  if (faults::ThreadCreateFails()) return false;
  exitCode = 0;
  function = std::move(body);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // Rounded up to whole pages and to the system's least.
  if (stackSize != kSystemStackSize &&
      pthread_attr_setstacksize(&attributes, std::max<size_t>(stackSize, PTHREAD_STACK_MIN)) !=
          0) {
    pthread_attr_destroy(&attributes);
    return false;
  }
  pthread_t created{};
  const int result = pthread_create(&created, &attributes, &Thread::Entry, this);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    function = nullptr;
    return false;
  }
  handle = 0;
  std::memcpy(&handle, &created, sizeof created);
  started = true;
  return true;
}

int Thread::Join() {
  if (started) {
    if (IsCurrent()) SelfWaitFault("joined");
    pthread_join(ToPthread(handle), nullptr);
    started = false;
    function = nullptr;
  }
  return exitCode;
}

bool Thread::IsCurrent() const {
  return started && pthread_equal(ToPthread(handle), pthread_self()) != 0;
}

void Sleep(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool DeferToWaker() {
  // A batch thread never preempts on wake-up; its nice value and share stay.
  sched_param parameter{};
  parameter.sched_priority = 0;
  return pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameter) == 0;
}

}  // namespace platform
