// Windows Sockets 1.1 names over POSIX sockets. Start-up and clean-up are
// counted as in Winsock: a socket can only be created between them.
//
// The layer's own address types and constants stand in for the system's, so
// that nothing above the platform includes a POSIX header. POSIX defines
// AF_INET, SOCK_STREAM and INADDR_ANY as macros (and, when optimising,
// htons and friends too), so the constants carry names of their own and the
// byte-order functions are declared with their names in parentheses.
#pragma once

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;
inline constexpr int SD_BOTH = 2;
inline constexpr long FIONBIO_REQUEST = 1;  // ioctlsocket's FIONBIO

// socket()'s family and type, and the any-address: Winsock's AF_INET,
// SOCK_STREAM and INADDR_ANY (host order, as htonl takes it).
inline constexpr int kAfInet = 2;
inline constexpr int kSockStream = 1;
inline constexpr uint32_t kInaddrAny = 0;

using socklen_t = uint32_t;

struct sockaddr {
  uint16_t sa_family;
  std::array<char, 14> sa_data;
};

struct in_addr {
  uint32_t s_addr;  // network byte order
};

// An IPv4 address and port, laid out as Winsock's SOCKADDR_IN (16 bytes).
struct sockaddr_in {
  uint16_t sin_family;
  uint16_t sin_port;  // network byte order
  in_addr sin_addr;
  std::array<char, 8> sin_zero;
};

// Host to network order and back; the wire is big-endian.
constexpr uint16_t(htons)(uint16_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return static_cast<uint16_t>(value << 8 | value >> 8);
}
constexpr uint32_t(htonl)(uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return value << 24 | (value & 0xFF00) << 8 | (value >> 8 & 0xFF00) | value >> 24;
}
constexpr uint16_t(ntohs)(uint16_t value) { return (htons)(value); }
constexpr uint32_t(ntohl)(uint32_t value) { return (htonl)(value); }

// WSAGetLastError: the error of this thread's last failed call of the layer,
// under Winsock's numbers. System errors without a Winsock twin take the
// nearest one (ENFILE as WSAEMFILE, ENOMEM as WSAENOBUFS, EPROTO as
// WSAECONNABORTED); one with no near twin at all is kWsaOtherError.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int kWsaOtherError = 10000;  // WSABASEERR: no Winsock number fits
int WSAGetLastError();
// The Winsock number for a system error number (for the fault seam and tests).
int WsaErrorFromErrno(int error);

struct WSADATA {
  uint16_t wVersion;
  uint16_t wHighVersion;
};

inline constexpr uint16_t MakeWord(uint8_t low, uint8_t high) {
  return static_cast<uint16_t>(high << 8 | low);
}
// The Windows Sockets version the server and Connect To ask WSAStartup for: 1.1.
inline constexpr uint16_t kWinsockVersion = MakeWord(1, 1);

int WSAStartup(uint16_t version, WSADATA* data);  // 0 on success
int WSACleanup();                                  // 0 on success, SOCKET_ERROR when not started
int WSAStartupCount();

SOCKET socket(int family, int type, int protocol);
// IPv4 addresses only (sockaddr_in); anything else fails with WSAEINVAL.
int bind(SOCKET s, const sockaddr* address, socklen_t length);
int listen(SOCKET s, int backlog);
// The peer's address goes into `address` (up to *length bytes) when given.
SOCKET accept(SOCKET s, sockaddr* address, socklen_t* length);
int connect(SOCKET s, const sockaddr* address, socklen_t length);
// connect that gives up when `limit` has passed (WSAETIMEDOUT); the socket is
// blocking again afterwards either way.
int ConnectWithin(SOCKET s, const sockaddr* address, socklen_t length,
                  std::chrono::milliseconds limit);
// The address a socket is bound to (the port the system chose for port 0).
int getsockname(SOCKET s, sockaddr* address, socklen_t* length);
int getpeername(SOCKET s, sockaddr* address, socklen_t* length);
// One send call; never raises SIGPIPE. Returns the count sent or SOCKET_ERROR.
int send(SOCKET s, const void* buffer, int length, int flags);
// A send flag of our own: more bytes of the same message follow at once, so
// the system may hold a partial segment back and send fuller ones (TCP
// delivers the same bytes; loopback and the peer see far fewer segments). The
// last send of a message goes without it, which pushes what was held.
inline constexpr int kSendMore = 0x40000000;
// Another of our own: this one send does not wait for room; it fails
// (WSAEWOULDBLOCK) when the socket can take nothing now.
inline constexpr int kSendNoWait = 0x20000000;
// kSendMore when the socket may hold back part of a message of `bytes` bytes,
// else 0. What is held counts against the send buffer until it is pushed, and
// a writability wait would never end if that alone filled the buffer; so it
// is used only where the part that can be held (one segment at most) takes
// no more than a quarter of the buffer.
int SendMoreFlag(SOCKET s, size_t bytes);
// One receive call. Returns the count, 0 at the end of the stream, or SOCKET_ERROR.
int recv(SOCKET s, void* buffer, int length, int flags);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
// A second handle of the same socket (both must be closed for it to close);
// a shutdown through either acts on the socket. INVALID_SOCKET on failure.
SOCKET DuplicateSocket(SOCKET s);
int ioctlsocket(SOCKET s, long request, unsigned long* argument);

// Receives until `buffer` is full, the stream ends, a receive fails or
// `limit` has passed since the call, whichever comes first: one deadline for
// the whole read, however the peer splits its bytes. Returns the count
// received (the bytes beyond it are left as they were).
int ReceiveWithin(SOCKET s, std::span<uint8_t> buffer, std::chrono::milliseconds limit);

// select on one socket alone: 1 ready, 0 timed out, SOCKET_ERROR on failure.
// (Built on poll, so any descriptor number works.)
// Waits up to `limit` for the stream to end (the peer hangs up, the socket
// is shut down, an error), not for data; true when it ended.
bool WaitForHangUp(SOCKET s, std::chrono::milliseconds limit);
int SelectReadable(SOCKET s, long seconds, long microseconds);
int SelectWritable(SOCKET s, long seconds, long microseconds);

// Socket options used by the server: send and receive time-outs (0 = none).
bool SetSendTimeout(SOCKET s, unsigned milliseconds);
bool SetReceiveTimeout(SOCKET s, unsigned milliseconds);
// TCP_NODELAY: small messages (a header, then its data) leave at once.
bool SetNoDelay(SOCKET s);

// Dotted IPv4 text ("a.b.c.d", and the shorter classic forms) in network
// order; INADDR_NONE for anything else, as Winsock's inet_addr answers.
inline constexpr uint32_t kInaddrNone = 0xFFFFFFFF;
uint32_t inet_addr(const char* text);

int gethostname(char* name, int length);

// A host look-up. For the device's own host name the list holds the IPv4
// addresses of its interfaces; any other name is resolved for IPv4.
struct HostEntry {
  std::string name;
  int addressLength = 4;
  std::vector<std::array<uint8_t, 4>> addresses;
};
std::optional<HostEntry> gethostbyname(const char* name);

}  // namespace platform
