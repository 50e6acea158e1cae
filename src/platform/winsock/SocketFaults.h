// The socket service's test switches and the seams Winsock.cpp calls.
#pragma once

#include <atomic>
#include <optional>

namespace platform {

struct SocketFaults {
  std::atomic<bool> wsaStartup{false};    // WSAStartup fails
  std::atomic<bool> wsaCleanup{false};    // WSACleanup fails
  std::atomic<bool> socketCreate{false};  // socket() fails
  std::atomic<bool> hostName{false};      // gethostname() fails
  std::atomic<bool> hostLookup{false};    // gethostbyname() finds nothing
  // > 0: each send call takes at most this many bytes, as a send may
  std::atomic<int> sendLimit{0};
  // The next acceptFailures accepts fail at once with the system error
  // acceptErrno (an errno value), leaving any pending connection queued.
  std::atomic<int> acceptFailures{0};
  std::atomic<int> acceptErrno{0};
  // > 0: the n-th send call from now fails with a connection reset, once
  // (1: the next one); it sends nothing.
  std::atomic<int> sendFailsAt{0};
  // Told of every send call: the socket, the length asked for, the result.
  std::atomic<void (*)(int socket, int length, int result)> sendObserver{nullptr};

  void Reset();
};

SocketFaults& socketFaults();

namespace faults {

bool StartupFails();
bool CleanupFails();
bool SocketCreateFails();
bool HostNameFails();
bool HostLookupFails();
// The errno this accept fails with at once, if it is to fail.
std::optional<int> AcceptFailure();
// What one receive call may take of `length` bytes.
int ReceiveLength(int length);

// One send call of `length` bytes: `real(taken)` sends at most the limit's
// bytes and returns what send returns, unless this is the call that is to
// fail, which sends nothing and returns `reset()`, the failure of a
// connection reset. The observer hears of every call.
int SendLength(int length);
bool SendFails();
void ObserveSend(int socket, int length, int result);
template <class Real, class Reset>
int Send(int socket, int length, Real real, Reset reset) {
  const int taken = SendLength(length);
  const int result = SendFails() ? reset() : real(taken);
  ObserveSend(socket, length, result);
  return result;
}

}  // namespace faults

}  // namespace platform
