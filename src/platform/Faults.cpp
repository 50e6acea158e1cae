#include "platform/Faults.h"

namespace platform {

void Faults::Reset() {
  wsaStartup = false;
  wsaCleanup = false;
  socketCreate = false;
  hostName = false;
  hostLookup = false;
  escape = false;
  getDC = false;
  formatCode = -1;
  threadCreate = false;
  sendLimit = 0;
  sendObserver = nullptr;
}

Faults& faults() {
  static Faults instance;
  return instance;
}

}  // namespace platform
