#include "platform/winsock/Winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/winsock/SocketFaults.h"

namespace platform {

// The layer's address records are Winsock's layout, which is also Linux's.
static_assert(sizeof(platform::sockaddr) == sizeof(::sockaddr));
static_assert(sizeof(platform::sockaddr_in) == sizeof(::sockaddr_in));
static_assert(kAfInet == AF_INET && kSockStream == SOCK_STREAM);

namespace {
std::atomic<int> gStartups{0};
thread_local int tLastError = 0;

// Records the error of a failed system call and passes the failure on.
template <typename Result>
Result Failed(Result result, int error = errno) {
  tLastError = WsaErrorFromErrno(error);
  return result;
}

template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

int WaitFor(SOCKET s, short events, int timeoutMs) {
  if (s < 0) return Failed(SOCKET_ERROR, EBADF);
  pollfd pfd{s, events, 0};
  int n = RetryOnInterrupt([&] { return ::poll(&pfd, 1, timeoutMs); });
  if (n < 0) return Failed(SOCKET_ERROR);
  if (n == 0) return 0;
  if (pfd.revents & POLLNVAL) return Failed(SOCKET_ERROR, EBADF);
  // As with select, an error or hang-up counts as ready: the next call reports it.
  return 1;
}

int WaitFor(SOCKET s, short events, long seconds, long microseconds) {
  return WaitFor(s, events, static_cast<int>(seconds * 1000 + microseconds / 1000));
}

bool SetTimeout(SOCKET s, int option, unsigned milliseconds) {
  timeval tv{};
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  return ::setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// The layer's IPv4 record to the system's; false for anything else.
bool ToSystem(const sockaddr* address, socklen_t length, ::sockaddr_in& out) {
  if (address == nullptr || length < sizeof(platform::sockaddr_in)) return false;
  platform::sockaddr_in in;
  std::memcpy(&in, address, sizeof in);
  if (in.sin_family != kAfInet) return false;
  out = ::sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = in.sin_port;
  out.sin_addr.s_addr = in.sin_addr.s_addr;
  return true;
}

// The system's address to the caller's buffer, cut to *length bytes as
// accept and getsockname do.
void FromSystem(const ::sockaddr_storage& from, sockaddr* address, socklen_t* length) {
  if (address == nullptr || length == nullptr) return;
  platform::sockaddr_in in{};
  if (from.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const ::sockaddr_in&>(from);
    in.sin_family = static_cast<uint16_t>(kAfInet);
    in.sin_port = v4.sin_port;
    in.sin_addr.s_addr = v4.sin_addr.s_addr;
  } else {
    in.sin_family = static_cast<uint16_t>(from.ss_family);
  }
  const size_t n = std::min<size_t>(*length, sizeof in);
  std::memcpy(address, &in, n);
  *length = sizeof in;
}
}  // namespace

int WSAGetLastError() { return tLastError; }

int WsaErrorFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED:
    case EPROTO: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return kWsaOtherError;
  }
}

int WSAStartup(uint16_t version, WSADATA* data) {
  if (faults::StartupFails()) return SOCKET_ERROR;
  if (data) *data = WSADATA{version, MakeWord(2, 2)};
  ++gStartups;
  return 0;
}

int WSACleanup() {
  if (faults::CleanupFails()) return SOCKET_ERROR;
  int current = gStartups.load();
  while (current > 0 && !gStartups.compare_exchange_weak(current, current - 1)) {
  }
  return current > 0 ? 0 : SOCKET_ERROR;
}

int WSAStartupCount() { return gStartups.load(); }

SOCKET socket(int family, int type, int protocol) {
  if (faults::SocketCreateFails()) return Failed(INVALID_SOCKET, ENOBUFS);
  if (gStartups.load() == 0) return Failed(INVALID_SOCKET, EINVAL);
  const SOCKET s = ::socket(family, type | SOCK_CLOEXEC, protocol);
  return s < 0 ? Failed(INVALID_SOCKET) : s;
}

int bind(SOCKET s, const sockaddr* address, socklen_t length) {
  ::sockaddr_in in;
  if (!ToSystem(address, length, in)) return Failed(SOCKET_ERROR, EINVAL);
  // Listening sockets take the port again at once after a restart, as on the device.
  int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(s, reinterpret_cast<const ::sockaddr*>(&in), sizeof in) != 0) {
    return Failed(SOCKET_ERROR);
  }
  return 0;
}

int listen(SOCKET s, int backlog) {
  return ::listen(s, backlog) == 0 ? 0 : Failed(SOCKET_ERROR);
}

SOCKET accept(SOCKET s, sockaddr* address, socklen_t* length) {
  if (const auto error = faults::AcceptFailure()) return Failed(INVALID_SOCKET, *error);
  ::sockaddr_storage peer{};
  ::socklen_t peerLength = sizeof peer;
  const SOCKET viewer = RetryOnInterrupt([&] {
    return ::accept4(s, reinterpret_cast<::sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
  });
  if (viewer < 0) return Failed(INVALID_SOCKET);
  FromSystem(peer, address, length);
  return viewer;
}

int connect(SOCKET s, const sockaddr* address, socklen_t length) {
  ::sockaddr_in in;
  if (!ToSystem(address, length, in)) return Failed(SOCKET_ERROR, EINVAL);
  if (::connect(s, reinterpret_cast<const ::sockaddr*>(&in), sizeof in) != 0) {
    return Failed(SOCKET_ERROR);
  }
  return 0;
}

int ConnectWithin(SOCKET s, const sockaddr* address, socklen_t length,
                  std::chrono::milliseconds limit) {
  ::sockaddr_in in;
  if (!ToSystem(address, length, in)) return Failed(SOCKET_ERROR, EINVAL);
  const int flags = ::fcntl(s, F_GETFL);
  if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return Failed(SOCKET_ERROR);
  int error = 0;
  if (::connect(s, reinterpret_cast<const ::sockaddr*>(&in), sizeof in) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      ::pollfd pfd{s, POLLOUT, 0};
      int ready;
      do {
        ready = ::poll(&pfd, 1, static_cast<int>(limit.count()));
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (ready < 0) {
        error = errno;
      } else {
        ::socklen_t size = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
  }
  ::fcntl(s, F_SETFL, flags);
  return error == 0 ? 0 : Failed(SOCKET_ERROR, error);
}

uint32_t inet_addr(const char* text) {
  if (text == nullptr) return kInaddrNone;
  // The C library's inet_addr reads the same classic forms Winsock does.
  return ::inet_addr(text);
}

int getsockname(SOCKET s, sockaddr* address, socklen_t* length) {
  ::sockaddr_storage own{};
  ::socklen_t ownLength = sizeof own;
  if (::getsockname(s, reinterpret_cast<::sockaddr*>(&own), &ownLength) != 0) {
    return Failed(SOCKET_ERROR);
  }
  FromSystem(own, address, length);
  return 0;
}

int getpeername(SOCKET s, sockaddr* address, socklen_t* length) {
  ::sockaddr_storage peer{};
  ::socklen_t peerLength = sizeof peer;
  if (::getpeername(s, reinterpret_cast<::sockaddr*>(&peer), &peerLength) != 0) {
    return Failed(SOCKET_ERROR);
  }
  FromSystem(peer, address, length);
  return 0;
}

bool WaitForHangUp(SOCKET s, std::chrono::milliseconds limit) {
  // POLLRDHUP alone: data that comes meanwhile does not end the wait, while
  // a hang-up, a shutdown (POLLHUP) or an error always does.
  const long long ms = std::clamp<long long>(limit.count(), 0, 1'000'000'000);
  return WaitFor(s, POLLRDHUP, static_cast<int>(ms)) != 0;
}

int send(SOCKET s, const void* buffer, int length, int flags) {
  if (s < 0 || length < 0) return Failed(SOCKET_ERROR, s < 0 ? EBADF : EINVAL);
  const int system = (flags & ~(kSendMore | kSendNoWait)) | ((flags & kSendMore) ? MSG_MORE : 0) |
                     ((flags & kSendNoWait) ? MSG_DONTWAIT : 0) | MSG_NOSIGNAL;
  const auto real = [&](int taken) {
    const auto n =
        RetryOnInterrupt([&] { return ::send(s, buffer, static_cast<size_t>(taken), system); });
    return n < 0 ? Failed(SOCKET_ERROR) : static_cast<int>(n);
  };
  return faults::Send(s, length, real, [] { return Failed(SOCKET_ERROR, ECONNRESET); });
}

int recv(SOCKET s, void* buffer, int length, int flags) {
  if (s < 0 || length < 0) return Failed(SOCKET_ERROR, s < 0 ? EBADF : EINVAL);
  length = faults::ReceiveLength(length);
  auto n = RetryOnInterrupt([&] { return ::recv(s, buffer, static_cast<size_t>(length), flags); });
  return n < 0 ? Failed(SOCKET_ERROR) : static_cast<int>(n);
}

int ReceiveWithin(SOCKET s, std::span<uint8_t> buffer, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  size_t received = 0;
  while (received < buffer.size()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (WaitFor(s, POLLIN, static_cast<int>(std::min<long long>(left, 1'000'000'000))) != 1) break;
    // One reader and a readable socket: this receive does not block.
    const int n = recv(s, buffer.data() + received, static_cast<int>(buffer.size() - received), 0);
    if (n <= 0) break;
    received += static_cast<size_t>(n);
  }
  return static_cast<int>(received);
}

int shutdown(SOCKET s, int how) {
  return ::shutdown(s, how == SD_BOTH ? SHUT_RDWR : how);
}

int closesocket(SOCKET s) { return s < 0 ? SOCKET_ERROR : ::close(s); }

SOCKET DuplicateSocket(SOCKET s) {
  if (s < 0) return Failed(INVALID_SOCKET, EBADF);
  const int copy = ::fcntl(s, F_DUPFD_CLOEXEC, 0);
  return copy < 0 ? Failed(INVALID_SOCKET) : copy;
}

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

int SendMoreFlag(SOCKET s, size_t bytes) {
  // The system holds back at most one partial segment.
  int segment = 0;
  socklen_t length = sizeof segment;
  if (::getsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &segment, &length) != 0 || segment <= 0) {
    return 0;
  }
  int buffer = 0;
  length = sizeof buffer;
  if (::getsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffer, &length) != 0 || buffer <= 0) return 0;
  const size_t held = std::min(bytes, static_cast<size_t>(segment));
  return held * 4 <= static_cast<size_t>(buffer) ? kSendMore : 0;
}

bool SetNoDelay(SOCKET s) {
  int yes = 1;
  return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes) == 0;
}

int gethostname(char* name, int length) {
  if (faults::HostNameFails() || name == nullptr || length <= 0) return SOCKET_ERROR;
  return ::gethostname(name, static_cast<size_t>(length)) == 0 ? 0 : SOCKET_ERROR;
}

std::optional<HostEntry> gethostbyname(const char* name) {
  if (faults::HostLookupFails() || name == nullptr) return std::nullopt;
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
