// Failures that tests inject into the platform layer. Each service keeps its
// switches in one place of its own (winsock/SocketFaults.h, thread/ThreadFaults.h,
// fs/FileFaults.h, registry/RegistryFaults.h, display/DisplayFaults.h,
// ui/DialogFaults.h), next to the seams its working code calls. Every switch
// is off in the program; a test turns one on, exercises the path and resets.
#pragma once

#include <atomic>

namespace platform {

// Resets the switches of every service (live-object counts stay).
void ResetFaults();

// For the services: adds the reset of a service's switches to ResetFaults.
// Each service adds its own when its switches are first reached, so a reset
// costs nothing for a service a program does not link.
void AddFaultsReset(void (*reset)());

// The one set of a service's switches, made on first use with its reset
// added to ResetFaults. `Switches` has a Reset that turns every switch off.
template <class Switches>
Switches& ServiceFaults() {
  static Switches instance;
  static const bool added = (AddFaultsReset([] { instance.Reset(); }), true);
  (void)added;
  return instance;
}

// Countdowns shared by the seams.
// Takes one from `counter` when it is positive; the value it had, or 0.
int TakeOne(std::atomic<int>& counter);
// Counts `counter` down to 1 and leaves it there: true from the call that
// finds it at 1 on, until it is reset.
bool ReachedOne(std::atomic<int>& counter);

}  // namespace platform
