// A viewer's TCP connection as a byte stream: each operation is one call (or
// the one loop) of the platform layer's sockets, so the layer's fault
// switches act on it as on any socket.
#pragma once

#include <atomic>
#include <mutex>

#include "connection/ByteStream.h"
#include "platform/winsock/Winsock.h"

namespace quillora {

class TcpStream final : public ByteStream {
 public:
  // Takes over a connected socket; it is closed with the stream.
  explicit TcpStream(platform::SOCKET connected) : socket(connected) {}
  ~TcpStream() override { Close(); }

  int Read(std::span<uint8_t> buffer) override;
  int ReadWithin(std::span<uint8_t> buffer, std::chrono::milliseconds limit) override;
  int WaitReadable(std::chrono::milliseconds limit) override;
  bool WaitForEnd(std::chrono::milliseconds limit) override;
  int WriteAll(std::span<const uint8_t> data, bool more) override;
  PiecesEnd WritePieces(std::span<const uint8_t> data, const PiecePolicy& policy,
                        bool more) override;
  bool MayHoldBack(size_t bytes) override;
  void SetWriteTimeout(std::chrono::milliseconds limit) override;
  void SetNoDelay() override;
  std::optional<StreamPeer> Peer() override;
  // Non-blocking from here, then shut down both ways: a thread in a wait or
  // about to enter one returns at once.
  void Interrupt() override;
  void Close() override;

 private:
  // INVALID_SOCKET once closed.
  std::atomic<platform::SOCKET> socket;
  // Interrupt and Close one at a time: an Interrupt never shuts down a
  // number that Close has just given back (and the system handed on).
  std::mutex closing;
};

}  // namespace quillora
