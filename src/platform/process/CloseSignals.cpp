#include "platform/process/CloseSignals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace platform {

struct CloseSignals::Waiter {
  sigset_t set{};
  sigset_t previous{};
  std::atomic<bool> stopping{false};
  std::function<void(int)> onSignal;
  std::thread thread;

  void Run() {
    for (;;) {
      int signal = 0;
      if (::sigwait(&set, &signal) != 0) continue;
      if (stopping.load()) return;
      onSignal(signal);
    }
  }
};

CloseSignals::CloseSignals() = default;

CloseSignals::~CloseSignals() {
  if (!waiter) return;
  waiter->stopping = true;
  // The waiter takes this one, sees the flag and ends.
  ::pthread_kill(waiter->thread.native_handle(), SIGHUP);
  waiter->thread.join();
  ::pthread_sigmask(SIG_SETMASK, &waiter->previous, nullptr);
}

bool CloseSignals::Start(std::function<void(int signal)> onSignal) {
  if (waiter || !onSignal) return false;
  auto w = std::make_unique<Waiter>();
  sigemptyset(&w->set);
  sigaddset(&w->set, SIGTERM);
  sigaddset(&w->set, SIGINT);
  sigaddset(&w->set, SIGHUP);
  if (::pthread_sigmask(SIG_BLOCK, &w->set, &w->previous) != 0) return false;
  w->onSignal = std::move(onSignal);
  w->thread = std::thread([raw = w.get()] { raw->Run(); });
  waiter = std::move(w);
  return true;
}

}  // namespace platform
