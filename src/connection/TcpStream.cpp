#include "connection/TcpStream.h"

#include <algorithm>

namespace quillora {

// The layer's results are handed on as they are.
static_assert(kStreamFailed == platform::SOCKET_ERROR);

namespace {
// select's seconds and microseconds for a wait in milliseconds.
struct SelectTime {
  long seconds;
  long microseconds;
};
SelectTime ToSelectTime(std::chrono::milliseconds limit) {
  const long ms = static_cast<long>(limit.count());
  return {ms / 1000, (ms % 1000) * 1000};
}

int MoreFlag(bool more) { return more ? platform::kSendMore : 0; }
}  // namespace

int TcpStream::Read(std::span<uint8_t> buffer) {
  return platform::recv(socket.load(), buffer.data(), static_cast<int>(buffer.size()), 0);
}

int TcpStream::ReadWithin(std::span<uint8_t> buffer, std::chrono::milliseconds limit) {
  return platform::ReceiveWithin(socket.load(), buffer, limit);
}

int TcpStream::WaitReadable(std::chrono::milliseconds limit) {
  const SelectTime time = ToSelectTime(limit);
  return platform::SelectReadable(socket.load(), time.seconds, time.microseconds);
}

bool TcpStream::WaitForEnd(std::chrono::milliseconds limit) {
  return platform::WaitForHangUp(socket.load(), limit);
}

int TcpStream::WriteAll(std::span<const uint8_t> data, bool more) {
  return platform::send(socket.load(), data.data(), static_cast<int>(data.size()), MoreFlag(more));
}

PiecesEnd TcpStream::WritePieces(std::span<const uint8_t> data, const PiecePolicy& policy,
                                 bool more) {
  const platform::SOCKET s = socket.load();
  const SelectTime wait = ToSelectTime(policy.wait);
  size_t position = 0;
  int timeouts = 0;
  while (position < data.size()) {
    const size_t piece = std::min(policy.pieceSize, data.size() - position);
    const int flags = position + piece == data.size() ? 0 : MoreFlag(more);
    const uint8_t* from = data.data() + position;
    // A socket that takes bytes at once was writable, so the wait would have
    // ended at once: only a socket that takes none is waited for. Whatever
    // failed here, the wait and the send below report it as they always do.
    int sent = platform::send(s, from, static_cast<int>(piece), flags | platform::kSendNoWait);
    if (sent == platform::SOCKET_ERROR) {
      const int ready = platform::SelectWritable(s, wait.seconds, wait.microseconds);
      if (ready == platform::SOCKET_ERROR) return PiecesEnd::kWaitFailed;
      if (ready == 0) {
        if (policy.waitExpired) policy.waitExpired();
        if (++timeouts >= policy.maxWaits) return PiecesEnd::kGaveUp;
        continue;
      }
      sent = platform::send(s, from, static_cast<int>(piece), flags);
      if (sent == platform::SOCKET_ERROR) return PiecesEnd::kWriteFailed;
    }
    timeouts = 0;
    // The send may take fewer bytes than the piece: the next one starts there.
    position += static_cast<size_t>(sent);
  }
  return PiecesEnd::kWritten;
}

bool TcpStream::MayHoldBack(size_t bytes) { return platform::SendMoreFlag(socket.load(), bytes) != 0; }

void TcpStream::SetWriteTimeout(std::chrono::milliseconds limit) {
  platform::SetSendTimeout(socket.load(), static_cast<unsigned>(limit.count()));
}

void TcpStream::SetNoDelay() { platform::SetNoDelay(socket.load()); }

std::optional<StreamPeer> TcpStream::Peer() {
  platform::sockaddr_in peer{};
  platform::socklen_t length = sizeof peer;
  if (platform::getpeername(socket.load(), reinterpret_cast<platform::sockaddr*>(&peer), &length) !=
      0) {
    return std::nullopt;
  }
  return StreamPeer{peer.sin_addr.s_addr, platform::ntohs(peer.sin_port)};
}

void TcpStream::Interrupt() {
  std::lock_guard lock(closing);
  const platform::SOCKET s = socket.load();
  if (s == platform::INVALID_SOCKET) return;
  unsigned long nonBlocking = 1;
  platform::ioctlsocket(s, platform::FIONBIO_REQUEST, &nonBlocking);
  platform::shutdown(s, platform::SD_BOTH);
}

void TcpStream::Close() {
  std::lock_guard lock(closing);
  const platform::SOCKET s = socket.exchange(platform::INVALID_SOCKET);
  if (s != platform::INVALID_SOCKET) platform::closesocket(s);
}

}  // namespace quillora
