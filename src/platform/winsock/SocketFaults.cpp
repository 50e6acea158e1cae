#include "platform/winsock/SocketFaults.h"

#include "platform/Faults.h"

namespace platform {

void SocketFaults::Reset() {
  wsaStartup = false;
  wsaCleanup = false;
  socketCreate = false;
  hostName = false;
  hostLookup = false;
  sendLimit = 0;
  acceptFailures = 0;
  acceptErrno = 0;
  sendFailsAt = 0;
  sendObserver = nullptr;
}

SocketFaults& socketFaults() {
  return ServiceFaults<SocketFaults>();
}

namespace {
// The send limit holds for receives too, so that readers meet split messages.
int WithinSendLimit(int length) {
  const int limit = socketFaults().sendLimit.load();
  return limit > 0 && length > limit ? limit : length;
}
}  // namespace

namespace faults {

bool StartupFails() { return socketFaults().wsaStartup; }

bool CleanupFails() { return socketFaults().wsaCleanup; }

bool SocketCreateFails() { return socketFaults().socketCreate; }

bool HostNameFails() { return socketFaults().hostName; }

bool HostLookupFails() { return socketFaults().hostLookup; }

std::optional<int> AcceptFailure() {
  SocketFaults& f = socketFaults();
  if (TakeOne(f.acceptFailures) == 0) return std::nullopt;
  return f.acceptErrno.load();
}

int ReceiveLength(int length) { return WithinSendLimit(length); }

int SendLength(int length) { return WithinSendLimit(length); }

bool SendFails() { return TakeOne(socketFaults().sendFailsAt) == 1; }

void ObserveSend(int socket, int length, int result) {
  if (auto observer = socketFaults().sendObserver.load()) observer(socket, length, result);
}

}  // namespace faults

}  // namespace platform
