#include "platform/winsock/Winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/Faults.h"

namespace platform {

namespace {
std::atomic<int> gStartups{0};

template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

int WaitFor(SOCKET s, short events, long seconds, long microseconds) {
  if (s < 0) return SOCKET_ERROR;
  pollfd pfd{s, events, 0};
  const long timeoutMs = seconds * 1000 + microseconds / 1000;
  int n = RetryOnInterrupt([&] { return ::poll(&pfd, 1, static_cast<int>(timeoutMs)); });
  if (n < 0) return SOCKET_ERROR;
  if (n == 0) return 0;
  if (pfd.revents & POLLNVAL) return SOCKET_ERROR;
  // As with select, an error or hang-up counts as ready: the next call reports it.
  return 1;
}

bool SetTimeout(SOCKET s, int option, unsigned milliseconds) {
  timeval tv{};
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  return ::setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}
}  // namespace

int WSAStartup(uint16_t version, WSADATA* data) {
  if (faults().wsaStartup) return SOCKET_ERROR;
  if (data) *data = WSADATA{version, MakeWord(2, 2)};
  ++gStartups;
  return 0;
}

int WSACleanup() {
  if (faults().wsaCleanup) return SOCKET_ERROR;
  int current = gStartups.load();
  while (current > 0 && !gStartups.compare_exchange_weak(current, current - 1)) {
  }
  return current > 0 ? 0 : SOCKET_ERROR;
}

int WSAStartupCount() { return gStartups.load(); }

SOCKET socket(int family, int type, int protocol) {
  if (faults().socketCreate || gStartups.load() == 0) return INVALID_SOCKET;
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int bind(SOCKET s, const sockaddr* address, socklen_t length) {
  // Listening sockets take the port again at once after a restart, as on the device.
  int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  return ::bind(s, address, length);
}

int listen(SOCKET s, int backlog) { return ::listen(s, backlog); }

SOCKET accept(SOCKET s, sockaddr* address, socklen_t* length) {
  return RetryOnInterrupt([&] { return ::accept4(s, address, length, SOCK_CLOEXEC); });
}

int connect(SOCKET s, const sockaddr* address, socklen_t length) {
  return ::connect(s, address, length);
}

int send(SOCKET s, const void* buffer, int length, int flags) {
  if (s < 0 || length < 0) return SOCKET_ERROR;
  const int limit = faults().sendLimit.load();
  const int taken = limit > 0 && length > limit ? limit : length;
  auto n = RetryOnInterrupt(
      [&] { return ::send(s, buffer, static_cast<size_t>(taken), flags | MSG_NOSIGNAL); });
  const int result = n < 0 ? SOCKET_ERROR : static_cast<int>(n);
  if (auto observer = faults().sendObserver.load()) observer(s, length, result);
  return result;
}

int recv(SOCKET s, void* buffer, int length, int flags) {
  if (s < 0 || length < 0) return SOCKET_ERROR;
  if (const int limit = faults().sendLimit.load(); limit > 0 && length > limit) length = limit;
  auto n = RetryOnInterrupt([&] { return ::recv(s, buffer, static_cast<size_t>(length), flags); });
  return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

int shutdown(SOCKET s, int how) {
  return ::shutdown(s, how == SD_BOTH ? SHUT_RDWR : how);
}

int closesocket(SOCKET s) { return s < 0 ? SOCKET_ERROR : ::close(s); }

int ioctlsocket(SOCKET s, long request, unsigned long* argument) {
  if (request != FIONBIO_REQUEST || argument == nullptr) return SOCKET_ERROR;
  int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return SOCKET_ERROR;
  flags = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(s, F_SETFL, flags) < 0 ? SOCKET_ERROR : 0;
}

int SelectReadable(SOCKET s, long seconds, long microseconds) {
  return WaitFor(s, POLLIN, seconds, microseconds);
}

int SelectWritable(SOCKET s, long seconds, long microseconds) {
  return WaitFor(s, POLLOUT, seconds, microseconds);
}

bool SetSendTimeout(SOCKET s, unsigned milliseconds) {
  return SetTimeout(s, SO_SNDTIMEO, milliseconds);
}

bool SetReceiveTimeout(SOCKET s, unsigned milliseconds) {
  return SetTimeout(s, SO_RCVTIMEO, milliseconds);
}

bool SetNoDelay(SOCKET s) {
  int yes = 1;
  return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes) == 0;
}

int gethostname(char* name, int length) {
  if (faults().hostName || name == nullptr || length <= 0) return SOCKET_ERROR;
  return ::gethostname(name, static_cast<size_t>(length)) == 0 ? 0 : SOCKET_ERROR;
}

std::optional<HostEntry> gethostbyname(const char* name) {
  if (faults().hostLookup || name == nullptr) return std::nullopt;
  HostEntry entry;
  entry.name = name;
  char own[256] = {};
  if (::gethostname(own, sizeof own - 1) == 0 && std::strcmp(own, name) == 0) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
      if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      std::array<uint8_t, 4> bytes;
      std::memcpy(bytes.data(), &in->sin_addr, 4);
      entry.addresses.push_back(bytes);
    }
    ::freeifaddrs(list);
    return entry;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &result) != 0) return std::nullopt;
  for (addrinfo* it = result; it; it = it->ai_next) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
    std::array<uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &in->sin_addr, 4);
    entry.addresses.push_back(bytes);
  }
  ::freeaddrinfo(result);
  return entry;
}

}  // namespace platform
