#include "platform/thread/ThreadFaults.h"

#include "platform/Faults.h"

namespace platform {

void ThreadFaults::Reset() {
  threadCreate = false;
  threadCreateFailsAt = 0;
}

ThreadFaults& threadFaults() {
  return ServiceFaults<ThreadFaults>();
}

namespace faults {
bool ThreadCreateFails() {
  ThreadFaults& f = threadFaults();
  return f.threadCreate || TakeOne(f.threadCreateFailsAt) == 1;
}
}  // namespace faults

}  // namespace platform
