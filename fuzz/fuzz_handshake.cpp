// Arbitrary bytes as everything a viewer sends from the first byte on: the
// version answer, the VNC Authentication response and ClientInit, read by
// the server's own version exchange and the connection's Start, for every
// security setting. The first byte picks the setting; the rest is the
// viewer's stream, ended by the viewer closing its side, so every receive
// ends at once instead of waiting out its deadline.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "capture/RawFrameBuffer.h"
#include "connection/TcpStream.h"
#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"
#include "platform/display/VirtualDevice.h"
#include "server/SetupConnection.h"

namespace {

struct Security {
  int32_t type;
  const char* password;
  bool unusable;
};
// None, VNC Authentication (a password, an empty one, one that cannot be
// read back) and stored values that are neither.
constexpr std::array<Security, 6> kSecurities = {{
    {1, "", false},
    {2, "secret", false},
    {2, "", false},
    {2, "secret", true},
    {0, "secret", false},
    {-1, "", false},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static auto device = [] {
    auto d = std::make_shared<platform::VirtualDevice>(16, 8);
    platform::SetCurrentDisplay(d);
    platform::WSADATA wsa;
    platform::WSAStartup(platform::MakeWord(1, 1), &wsa);
    return d;
  }();
  device->ClearEvents();
  const Security& security = kSecurities[data[0] % kSecurities.size()];

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  const int big = 1 << 20;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  fuzzsupport::WriteAll(pair[1], data + 1, size - 1);
  ::shutdown(pair[1], SHUT_WR);

  quillora::ConnectionLimits limits;
  limits.handshakeDeadline = std::chrono::milliseconds(500);
  limits.passwordDeadline = std::chrono::milliseconds(500);
  limits.sendTimeout = std::chrono::milliseconds(2000);
  platform::SetSendTimeout(pair[0], 2000);

  auto viewer = std::make_unique<quillora::TcpStream>(pair[0]);
  auto source = std::make_unique<quillora::RawFrameBuffer>();
  if (source->Init(nullptr)) {
    std::unique_ptr<quillora::VNCConnection> connection;
    if (quillora::ExchangeVersions(*viewer, limits.handshakeDeadline) == 1) {
      connection = std::make_unique<quillora::VNCv3_6>(0, security.type, security.password,
                                                       "fuzz", std::move(source));
    } else {
      connection = std::make_unique<quillora::VNCv3_3>(0, security.type, security.password,
                                                       "fuzz", std::move(source));
    }
    connection->SetLimits(limits);
    if (security.unusable) connection->RefuseEveryPassword();
    connection->Start(std::move(viewer));
    connection->Close();
  }
  ::close(pair[1]);
  return 0;
}
