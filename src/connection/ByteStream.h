// The byte stream under a viewer connection. Connection setup, the handshake,
// both connection classes, their update writer and file transfer read and
// write a viewer through this alone; a kind of stream (TcpStream today) is the
// only code that knows what carries the bytes. A kind that frames its writes
// and deframes its reads itself (RFB in WebSocket binary frames, say) fits
// under the same connections unchanged.
//
// Threads: a connection reads on one thread (setup, then ClientThread) and
// writes on others (the sender, file-transfer replies) at the same time, each
// message whole under the connection's send lock; Interrupt may come from any
// thread meanwhile. Close comes only once nothing uses the stream any more.
//
// One virtual call per read or write call, never per pixel: every write hands
// over a whole buffer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quillora {

// What a read, a write or a wait returns when the stream failed.
inline constexpr int kStreamFailed = -1;

// The far end, as far as the stream knows it.
struct StreamPeer {
  uint32_t address = 0;  // IPv4, network order
  uint16_t port = 0;     // host order
};

// How a write in pieces goes: at most `pieceSize` bytes at a time, and a
// piece the stream cannot take at once waits up to `wait` for room. Each wait
// that runs out is told to `waitExpired` before the next; after `maxWaits`
// of them in a row the write gives up.
struct PiecePolicy {
  size_t pieceSize = 0;
  std::chrono::milliseconds wait{0};
  int maxWaits = 0;
  void (*waitExpired)() = nullptr;
};

// How a write in pieces ended.
enum class PiecesEnd : uint8_t {
  kWritten,      // every byte went out
  kWaitFailed,   // the wait for room failed
  kGaveUp,       // maxWaits waits in a row ran out
  kWriteFailed,  // a write failed after its wait
};

class ByteStream {
 public:
  ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  // Gives back whatever the stream still holds open.
  virtual ~ByteStream() = default;

  // One read: the bytes that have come (at least one), waiting as long as it
  // takes. The count, 0 at the end of the stream, or kStreamFailed.
  virtual int Read(std::span<uint8_t> buffer) = 0;
  // Reads until `buffer` is full, the stream ends, a read fails or `limit` has
  // passed since the call: one deadline for the whole read, however the peer
  // splits its bytes. The count read; the bytes beyond it are left as they were.
  virtual int ReadWithin(std::span<uint8_t> buffer, std::chrono::milliseconds limit) = 0;
  // Waits up to `limit` for something to read (or the end, or an error):
  // 1 ready, 0 timed out, kStreamFailed when the wait itself failed.
  virtual int WaitReadable(std::chrono::milliseconds limit) = 0;
  // Waits up to `limit` for the stream to end (the peer hangs up, Interrupt,
  // an error), not for data; true when it ended.
  virtual bool WaitForEnd(std::chrono::milliseconds limit) = 0;

  // One write of all of `data`, waiting for room up to the write time-out:
  // the count written (short when the time-out ran out) or kStreamFailed.
  // `more`: the rest of the message follows at once, so the stream may hold
  // a partial piece back and let the bytes leave in fuller ones.
  virtual int WriteAll(std::span<const uint8_t> data, bool more) = 0;
  // Writes `data` in pieces as `policy` says; every piece but the last with
  // `more`. A piece taken only in part goes on where it stopped.
  virtual PiecesEnd WritePieces(std::span<const uint8_t> data, const PiecePolicy& policy,
                                bool more) = 0;
  // Whether a message of `bytes` bytes may be written with `more`: what the
  // stream holds back must never fill it so far that a wait for room cannot end.
  virtual bool MayHoldBack(size_t bytes) = 0;

  // A write that cannot go on for `limit` gives up (0: never).
  virtual void SetWriteTimeout(std::chrono::milliseconds limit) = 0;
  // Small writes (a header, then its data) leave at once instead of waiting
  // for the peer's acknowledgement of the one before.
  virtual void SetNoDelay() = 0;
  virtual std::optional<StreamPeer> Peer() = 0;

  // Ends every wait on the stream, now and later, from any thread: reads see
  // the end, writes fail. What the stream holds stays open until Close, so
  // that a thread still about to use it never reaches another's.
  virtual void Interrupt() = 0;
  // Gives back what the stream holds, once nothing uses it; later calls do
  // nothing.
  virtual void Close() = 0;
};

}  // namespace quillora
