// Windows Sockets 1.1 names over POSIX sockets. Start-up and clean-up are
// counted as in Winsock: a socket can only be created between them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;
inline constexpr int SD_BOTH = 2;
inline constexpr long FIONBIO_REQUEST = 1;  // ioctlsocket's FIONBIO

struct WSADATA {
  uint16_t wVersion;
  uint16_t wHighVersion;
};

inline constexpr uint16_t MakeWord(uint8_t low, uint8_t high) {
  return static_cast<uint16_t>(high << 8 | low);
}

int WSAStartup(uint16_t version, WSADATA* data);  // 0 on success
int WSACleanup();                                  // 0 on success, SOCKET_ERROR when not started
int WSAStartupCount();

SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const sockaddr* address, socklen_t length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, socklen_t* length);
int connect(SOCKET s, const sockaddr* address, socklen_t length);
// One send call; never raises SIGPIPE. Returns the count sent or SOCKET_ERROR.
int send(SOCKET s, const void* buffer, int length, int flags);
// One receive call. Returns the count, 0 at the end of the stream, or SOCKET_ERROR.
int recv(SOCKET s, void* buffer, int length, int flags);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
int ioctlsocket(SOCKET s, long request, unsigned long* argument);

// select on one socket alone: 1 ready, 0 timed out, SOCKET_ERROR on failure.
// (Built on poll, so any descriptor number works.)
int SelectReadable(SOCKET s, long seconds, long microseconds);
int SelectWritable(SOCKET s, long seconds, long microseconds);

// Socket options used by the server: send and receive time-outs (0 = none).
bool SetSendTimeout(SOCKET s, unsigned milliseconds);
bool SetReceiveTimeout(SOCKET s, unsigned milliseconds);
// TCP_NODELAY: small messages (a header, then its data) leave at once.
bool SetNoDelay(SOCKET s);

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
