#include "RfbClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "auth/VncAuth.h"

namespace quillora::rfbclient {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kDrainChunk = 4096;

std::string Describe(IoStatus status) {
  switch (status) {
    case IoStatus::kOk:
      return "ok";
    case IoStatus::kClosed:
      return "closed by the server";
    case IoStatus::kTimeout:
      return "timed out";
    case IoStatus::kError:
      return std::string("socket error: ") + std::strerror(errno);
    case IoStatus::kProtocol:
      return "protocol error";
  }
  return "unknown";
}

// Waits for `events` until the deadline, looking at least once even when
// the deadline has passed. Readiness includes error and hang-up, which the
// following call then reports.
IoStatus PollUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::max(Millis{0}, std::chrono::ceil<Millis>(deadline - Clock::now()));
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      return IoStatus::kOk;
    }
    if (ready < 0 && errno != EINTR) {
      return IoStatus::kError;
    }
    if (ready == 0 && left.count() == 0) {
      return IoStatus::kTimeout;
    }
  }
}

bool PeerGone(int err) { return err == ECONNRESET || err == EPIPE; }

bool Retry(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

IoStatus RecvExact(int fd, std::span<uint8_t> out, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < out.size()) {
    if (IoStatus s = PollUntil(fd, POLLIN, deadline); s != IoStatus::kOk) {
      return s;
    }
    const ssize_t n = recv(fd, out.data() + got, out.size() - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || PeerGone(errno)) {
      return IoStatus::kClosed;
    } else if (!Retry(errno)) {
      return IoStatus::kError;
    }
  }
  return IoStatus::kOk;
}

IoStatus SendExact(int fd, std::span<const uint8_t> bytes, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (IoStatus s = PollUntil(fd, POLLOUT, deadline); s != IoStatus::kOk) {
      return s;
    }
    const ssize_t n =
        send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
    } else if (PeerGone(errno)) {
      return IoStatus::kClosed;
    } else if (!Retry(errno)) {
      return IoStatus::kError;
    }
  }
  return IoStatus::kOk;
}

// Big-endian message building.
class MessageWriter {
 public:
  MessageWriter& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  MessageWriter& U16(uint16_t v) {
    return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v));
  }
  MessageWriter& U32(uint32_t v) {
    return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v));
  }
  MessageWriter& Padding(int n) {
    bytes.insert(bytes.end(), static_cast<std::size_t>(n), 0);
    return *this;
  }
  MessageWriter& Bytes(std::span<const uint8_t> b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  std::span<const uint8_t> Span() const { return bytes; }

 private:
  std::vector<uint8_t> bytes;
};

uint16_t GetU16(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

uint32_t GetU32(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint32_t>(GetU16(b, at)) << 16 | GetU16(b, at + 2);
}

}  // namespace

// The socket as a ByteSource for the decoders, all reads under one deadline.
class RfbClient::SocketSource final : public ByteSource {
 public:
  SocketSource(int fd, Clock::time_point deadline) : descriptor(fd), readDeadline(deadline) {}
  bool ReadExact(std::span<uint8_t> out) override {
    lastStatus = RecvExact(descriptor, out, readDeadline);
    return lastStatus == IoStatus::kOk;
  }
  IoStatus Status() const { return lastStatus; }

 private:
  int descriptor;
  Clock::time_point readDeadline;
  IoStatus lastStatus = IoStatus::kOk;
};

RfbClient::~RfbClient() { Close(); }

RfbClient::Clock::time_point RfbClient::DeadlineFor(std::optional<Millis> timeout) const {
  return Clock::now() + timeout.value_or(defaultTimeout);
}

bool RfbClient::Fail(IoStatus status, std::string what) {
  lastStatus = status;
  lastError = std::move(what);
  return false;
}

bool RfbClient::Connect(uint16_t port) {
  Close();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return Fail(IoStatus::kError, "socket: " + Describe(IoStatus::kError));
  }
  descriptor = fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      const std::string reason = Describe(IoStatus::kError);
      Close();
      return Fail(IoStatus::kError, "connect to port " + std::to_string(port) + ": " + reason);
    }
    // A server whose listen queue is full leaves the connect pending.
    const IoStatus s = PollUntil(descriptor, POLLOUT, DeadlineFor(std::nullopt));
    int err = 0;
    socklen_t len = sizeof err;
    if (s == IoStatus::kOk && getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
        err != 0) {
      errno = err;
    }
    if (s != IoStatus::kOk || err != 0) {
      const std::string reason = Describe(s == IoStatus::kOk ? IoStatus::kError : s);
      Close();
      return Fail(s == IoStatus::kOk ? IoStatus::kError : s,
                  "connect to port " + std::to_string(port) + ": " + reason);
    }
  }
  const int on = 1;
  setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // so split writes stay split
  lastStatus = IoStatus::kOk;
  lastError.clear();
  return true;
}

bool RfbClient::Adopt(int fd) {
  Close();
  if (fd < 0) {
    return Fail(IoStatus::kError, "adopt: invalid socket");
  }
  descriptor = fd;
  return true;
}

void RfbClient::Close() {
  if (descriptor >= 0) {
    close(descriptor);
    descriptor = -1;
  }
}

bool RfbClient::ShutdownWrite() {
  if (descriptor < 0 || shutdown(descriptor, SHUT_WR) != 0) {
    return Fail(IoStatus::kError, "shutdown: " + Describe(IoStatus::kError));
  }
  return true;
}

bool RfbClient::SendAll(std::span<const uint8_t> bytes, Clock::time_point deadline) {
  if (descriptor < 0) {
    return Fail(IoStatus::kError, "send: not connected");
  }
  if (IoStatus s = SendExact(descriptor, bytes, deadline); s != IoStatus::kOk) {
    return Fail(s, "send of " + std::to_string(bytes.size()) + " bytes: " + Describe(s));
  }
  lastStatus = IoStatus::kOk;
  return true;
}

bool RfbClient::SendRaw(std::span<const uint8_t> bytes) {
  return SendAll(bytes, DeadlineFor(std::nullopt));
}

bool RfbClient::SendRaw(std::string_view bytes) {
  return SendRaw(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

bool RfbClient::ReadExact(std::span<uint8_t> out, std::optional<Millis> timeout) {
  if (descriptor < 0) {
    return Fail(IoStatus::kError, "read: not connected");
  }
  if (IoStatus s = RecvExact(descriptor, out, DeadlineFor(timeout)); s != IoStatus::kOk) {
    return Fail(s, "read of " + std::to_string(out.size()) + " bytes: " + Describe(s));
  }
  lastStatus = IoStatus::kOk;
  return true;
}

bool RfbClient::ReadU32(uint32_t& value, const char* what, std::optional<Millis> timeout) {
  std::array<uint8_t, 4> b{};
  if (!ReadExact(b, timeout)) {
    lastError = std::string(what) + ": " + lastError;
    return false;
  }
  value = GetU32(b, 0);
  return true;
}

bool RfbClient::ReadServerVersion(std::optional<Millis> timeout) {
  std::array<uint8_t, kVersionSize> b{};
  if (!ReadExact(b, timeout)) {
    lastError = "server version: " + lastError;
    return false;
  }
  serverVersion.assign(b.begin(), b.end());
  return true;
}

bool RfbClient::ReadSecurityType(std::optional<Millis> timeout) {
  return ReadU32(securityType, "security type", timeout);
}

bool RfbClient::ReadChallenge(std::optional<Millis> timeout) {
  if (!ReadExact(challenge, timeout)) {
    lastError = "challenge: " + lastError;
    return false;
  }
  return true;
}

bool RfbClient::SendAuthResponse(const char* password) {
  Challenge answer = challenge;
  VncAuthEncrypt(answer, password);
  return SendAuthResponseRaw(answer);
}

bool RfbClient::SendAuthResponseRaw(std::span<const uint8_t, kChallengeSize> response) {
  std::copy(response.begin(), response.end(), sentResponse.begin());
  return SendRaw(response);
}

bool RfbClient::ReadSecurityResult(std::optional<Millis> timeout) {
  uint32_t result = 0;
  if (!ReadU32(result, "security result", timeout)) {
    securityResult.reset();
    return false;
  }
  securityResult = result;
  return true;
}

bool RfbClient::Authenticate(const char* password, std::optional<Millis> timeout) {
  if (!ReadSecurityType(timeout)) {
    return false;
  }
  if (securityType != kSecurityVncAuth) {
    return true;
  }
  if (!ReadChallenge(timeout) || !SendAuthResponse(password) || !ReadSecurityResult(timeout)) {
    return false;
  }
  if (*securityResult != kSecurityResultOk) {
    return Fail(IoStatus::kProtocol,
                "authentication refused, security result " + std::to_string(*securityResult));
  }
  return true;
}

bool RfbClient::SendClientInit(uint8_t shared) { return SendRaw(std::span(&shared, 1)); }

bool RfbClient::ReadServerInit(std::optional<Millis> timeout) {
  const auto deadline = DeadlineFor(timeout);
  const auto left = [&] { return std::chrono::ceil<Millis>(deadline - Clock::now()); };
  std::array<uint8_t, kServerInitHeaderSize> h{};
  if (!ReadExact(h, left())) {
    lastError = "ServerInit header: " + lastError;
    return false;
  }
  ServerInitMsg msg;
  msg.width = GetU16(h, 0);
  msg.height = GetU16(h, 2);
  msg.format = PixelFormatFromWire(std::span(h).subspan<4, kPixelFormatWireSize>());
  msg.nameLength = GetU32(h, 20);
  msg.raw.assign(h.begin(), h.end());
  if (msg.nameLength > kMaxNameLength) {
    serverInit = std::move(msg);
    return Fail(IoStatus::kProtocol, "ServerInit announces a name of " +
                                         std::to_string(serverInit.nameLength) + " bytes");
  }
  std::vector<uint8_t> name(msg.nameLength);
  if (!ReadExact(name, left())) {
    lastError = "ServerInit name: " + lastError;
    return false;
  }
  msg.name.assign(name.begin(), name.end());
  msg.raw.insert(msg.raw.end(), name.begin(), name.end());
  serverInit = std::move(msg);
  framebuffer.Reset(serverInit.width, serverInit.height);
  currentFormat = serverInit.format;
  return true;
}

bool RfbClient::Handshake(const char* password, std::string_view version, uint8_t shared) {
  return ReadServerVersion() && SendVersion(version) && Authenticate(password) &&
         SendClientInit(shared) && ReadServerInit();
}

bool RfbClient::SendSetPixelFormat(const PixelFormat& format) {
  MessageWriter m;
  m.U8(kMsgSetPixelFormat).Padding(3).Bytes(PixelFormatToWire(format));
  if (!SendRaw(m.Span())) {
    return false;
  }
  currentFormat = format;
  return true;
}

bool RfbClient::SendFixColourMapEntries() {
  const uint8_t type = kMsgFixColourMapEntries;
  return SendRaw(std::span(&type, 1));
}

bool RfbClient::SendSetEncodings(std::span<const int32_t> encodings,
                                 std::optional<uint16_t> announcedCount) {
  MessageWriter m;
  m.U8(kMsgSetEncodings).Padding(1);
  m.U16(announcedCount.value_or(static_cast<uint16_t>(encodings.size())));
  for (int32_t e : encodings) {
    m.U32(static_cast<uint32_t>(e));
  }
  return SendRaw(m.Span());
}

bool RfbClient::SendFramebufferUpdateRequest(bool incremental, uint16_t x, uint16_t y,
                                             uint16_t width, uint16_t height) {
  MessageWriter m;
  m.U8(kMsgFramebufferUpdateRequest).U8(incremental ? 1 : 0).U16(x).U16(y).U16(width).U16(height);
  return SendRaw(m.Span());
}

bool RfbClient::SendFullUpdateRequest(bool incremental) {
  return SendFramebufferUpdateRequest(incremental, 0, 0, serverInit.width, serverInit.height);
}

bool RfbClient::SendKeyEvent(bool down, uint32_t keysym) {
  MessageWriter m;
  m.U8(kMsgKeyEvent).U8(down ? 1 : 0).Padding(2).U32(keysym);
  return SendRaw(m.Span());
}

bool RfbClient::SendPointerEvent(uint8_t buttonMask, uint16_t x, uint16_t y) {
  MessageWriter m;
  m.U8(kMsgPointerEvent).U8(buttonMask).U16(x).U16(y);
  return SendRaw(m.Span());
}

bool RfbClient::SendClientCutText(std::span<const uint8_t> text,
                                  std::optional<uint32_t> announcedLength) {
  MessageWriter m;
  m.U8(kMsgClientCutText).Padding(3);
  m.U32(announcedLength.value_or(static_cast<uint32_t>(text.size()))).Bytes(text);
  return SendRaw(m.Span());
}

bool RfbClient::SendClientCutText(std::string_view text, std::optional<uint32_t> announcedLength) {
  return SendClientCutText(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                           announcedLength);
}

bool RfbClient::DecodeFromSocket(const char* what, std::vector<uint8_t>* raw,
                                 std::optional<Millis> timeout,
                                 const std::function<bool(ByteSource&, std::string&)>& decode) {
  if (descriptor < 0) {
    return Fail(IoStatus::kError, std::string(what) + ": not connected");
  }
  SocketSource socket(descriptor, DeadlineFor(timeout));
  std::vector<uint8_t> unused;
  std::vector<uint8_t>& record = raw != nullptr ? *raw : unused;
  record.clear();
  RecordingSource recording(socket, record);
  ByteSource& in = raw != nullptr ? static_cast<ByteSource&>(recording) : socket;
  std::string error;
  if (!decode(in, error)) {
    const IoStatus s = socket.Status() == IoStatus::kOk ? IoStatus::kProtocol : socket.Status();
    if (s != IoStatus::kProtocol) {
      error += " (" + Describe(s) + ")";
    }
    return Fail(s, std::string(what) + ": " + error);
  }
  lastStatus = IoStatus::kOk;
  return true;
}

bool RfbClient::ReadFramebufferUpdate(UpdateInfo* info, std::vector<uint8_t>* raw,
                                      std::optional<Millis> timeout) {
  UpdateInfo local;
  UpdateInfo& rects = info != nullptr ? *info : local;
  return DecodeFromSocket("FramebufferUpdate", raw, timeout, [&](ByteSource& in, std::string& e) {
    return DecodeFramebufferUpdate(in, currentFormat, framebuffer, rects, e);
  });
}

bool RfbClient::ReadServerMessage(ServerMessage& msg, std::vector<uint8_t>* raw,
                                  std::optional<Millis> timeout) {
  return DecodeFromSocket("server message", raw, timeout, [&](ByteSource& in, std::string& e) {
    if (!in.ReadExact(std::span(&msg.type, 1))) {
      e = "no server message";
      return false;
    }
    switch (msg.type) {
      case kServerMsgFramebufferUpdate:
        if (!DecodeFramebufferUpdateBody(in, currentFormat, framebuffer, msg.update, e)) {
          return false;
        }
        ++updatesRead;
        return true;
      case kMsgFileTransfer:
        return DecodeFileTransferMsg(in, msg.file, e);
      default:
        e = "unexpected server message type " + std::to_string(msg.type);
        return false;
    }
  });
}

IoStatus RfbClient::WaitReadable(Millis window) {
  if (descriptor < 0) {
    return IoStatus::kError;
  }
  const auto deadline = Clock::now() + window;
  for (;;) {
    if (IoStatus s = PollUntil(descriptor, POLLIN, deadline); s != IoStatus::kOk) {
      return s;
    }
    uint8_t b = 0;
    const ssize_t n = recv(descriptor, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      return IoStatus::kOk;
    }
    if (n == 0 || PeerGone(errno)) {
      return IoStatus::kClosed;
    }
    if (!Retry(errno)) {
      return IoStatus::kError;
    }
  }
}

bool RfbClient::ExpectNothingWithin(Millis window) {
  const std::string span = std::to_string(window.count()) + " ms";
  switch (WaitReadable(window)) {
    case IoStatus::kTimeout:
      lastStatus = IoStatus::kOk;
      return true;
    case IoStatus::kOk:
      return Fail(IoStatus::kProtocol, "data arrived within " + span);
    case IoStatus::kClosed:
      return Fail(IoStatus::kClosed, "stream closed within " + span);
    default:
      return Fail(IoStatus::kError, "waiting for silence: " + Describe(IoStatus::kError));
  }
}

bool RfbClient::ReadUntilClosed(Millis timeout, std::vector<uint8_t>* received) {
  if (descriptor < 0) {
    return Fail(IoStatus::kError, "read until closed: not connected");
  }
  const auto deadline = Clock::now() + timeout;
  std::array<uint8_t, kDrainChunk> chunk{};
  for (;;) {
    if (IoStatus s = PollUntil(descriptor, POLLIN, deadline); s != IoStatus::kOk) {
      return Fail(
          s, "stream still open after " + std::to_string(timeout.count()) + " ms: " + Describe(s));
    }
    const ssize_t n = recv(descriptor, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n > 0) {
      if (received != nullptr) {
        received->insert(received->end(), chunk.begin(), chunk.begin() + n);
      }
    } else if (n == 0 || PeerGone(errno)) {
      lastStatus = IoStatus::kOk;
      return true;
    } else if (!Retry(errno)) {
      return Fail(IoStatus::kError, "read until closed: " + Describe(IoStatus::kError));
    }
  }
}

}  // namespace quillora::rfbclient
