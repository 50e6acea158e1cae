#include "platform/registry/RegistryFaults.h"

#include "platform/Faults.h"

namespace platform {

void RegistryFaults::Reset() {
  regValueWriteFailsAt = 0;
  regCreateKey = false;
  regOpenKey = false;
}

RegistryFaults& registryFaults() {
  return ServiceFaults<RegistryFaults>();
}

namespace faults {

bool CreateKeyFails() { return registryFaults().regCreateKey; }

bool OpenKeyFails() { return registryFaults().regOpenKey; }

bool ValueWriteFails() { return TakeOne(registryFaults().regValueWriteFailsAt) == 1; }

}  // namespace faults

}  // namespace platform
