// The requests to end a program from outside: SIGTERM, SIGINT (Ctrl-C) and
// SIGHUP (the terminal went away). They are taken on a thread of their own,
// so the callback may lock and post like any other thread.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class CloseSignals {
 public:
  CloseSignals();
  ~CloseSignals();  // the signals act as before again
  CloseSignals(const CloseSignals&) = delete;
  CloseSignals& operator=(const CloseSignals&) = delete;

  // Call before any other thread is started: the signals are blocked in
  // this thread and so in every thread it starts from now on. The callback
  // gets the signal number, once per signal.
  bool Start(std::function<void(int signal)> onSignal);

 private:
  struct Waiter;
  std::unique_ptr<Waiter> waiter;
};

}  // namespace platform
