// An in-memory byte stream for tests: two ends, each reading what the other
// writes, with no socket anywhere. One end goes to a connection (or to
// connection setup); the test plays the viewer on the other. Every write
// call's size is kept, so a test sees how a message was cut into writes.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "connection/ByteStream.h"

namespace quillora::test {

class MemoryStream final : public ByteStream {
 public:
  struct Link;
  // A connected pair: first for the server's side, second for the viewer's.
  static std::pair<std::unique_ptr<MemoryStream>, std::unique_ptr<MemoryStream>> Pair();
  ~MemoryStream() override;

  int Read(std::span<uint8_t> buffer) override;
  int ReadWithin(std::span<uint8_t> buffer, std::chrono::milliseconds limit) override;
  int WaitReadable(std::chrono::milliseconds limit) override;
  bool WaitForEnd(std::chrono::milliseconds limit) override;
  int WriteAll(std::span<const uint8_t> data, bool more) override;
  // Nothing ever lacks room here: every piece goes at once, one write each.
  PiecesEnd WritePieces(std::span<const uint8_t> data, const PiecePolicy& policy,
                        bool more) override;
  bool MayHoldBack(size_t) override { return false; }
  void SetWriteTimeout(std::chrono::milliseconds) override {}
  void SetNoDelay() override {}
  // 127.0.0.1:5900.
  std::optional<StreamPeer> Peer() override;
  void Interrupt() override;
  void Close() override;

  // The sizes of this end's write calls so far.
  std::vector<size_t> WriteSizes() const;
  // The other end has been interrupted or closed; has been closed.
  bool PeerInterrupted() const;
  bool PeerClosed() const;

 private:
  MemoryStream(std::shared_ptr<Link> shared, int side) : link(std::move(shared)), end(side) {}
  int Write(std::span<const uint8_t> data);

  std::shared_ptr<Link> link;
  int end;  // 0 or 1: which of the link's two ends this is
};

}  // namespace quillora::test
