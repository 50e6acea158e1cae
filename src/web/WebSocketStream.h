// RFB carried in WebSocket binary frames (RFC 6455), as a byte stream over
// the accepted TCP stream. Reads deframe: the payload of binary frames comes
// out as one stream of bytes, however the client fragments it; pings are
// answered, a close is answered and ends the stream; an unmasked, reserved-bit,
// text or oversized frame is closed with its code and ends the stream, so no
// byte of it reaches the RFB code. Writes frame: each write (each piece of a
// write in pieces) is one unmasked binary frame.
//
// The frames are parsed and built by wslay's frame layer, one context for
// each direction: the reading thread and the writing threads never share one.
// A control reply from the reading thread goes out under the same write lock
// as the connection's own messages, so frames never interleave.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "connection/ByteStream.h"

struct wslay_frame_context;

namespace quillora::web {

class WebSocketStream final : public ByteStream {
 public:
  // Takes over `carrier` after the upgrade; `early` holds the bytes the
  // client sent after its request head, read with it.
  WebSocketStream(std::unique_ptr<ByteStream> carrier, std::vector<uint8_t> early);
  ~WebSocketStream() override;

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
  void Interrupt() override;
  void Close() override;

  // The close code the server sent, once it sent one (tests).
  uint16_t SentCloseCode() const { return sentClose.load(); }

  // For wslay's callbacks.
  long ReceiveCarrier(uint8_t* buffer, size_t length);

 private:
  enum class Next : uint8_t { kPayload, kAgain, kEnd, kFailed, kTimedOut };
  // Reads frames until payload bytes are pending, the stream ends, or the
  // deadline (when given) passes.
  Next Fill(std::optional<std::chrono::steady_clock::time_point> deadline);
  // One call of the frame parser, and what its result asks for.
  Next ParseOnce();
  // The frame just begun: false when it must close the stream.
  bool BeginFrame(uint8_t fin, uint8_t rsv, uint8_t opcode, uint8_t mask, uint64_t length);
  void EndControlFrame();
  // Sends a close with `code` (once), and ends the stream.
  void Fail(uint16_t code);
  // One frame of `opcode` with `payload`, as bytes.
  std::vector<uint8_t> Frame(uint8_t opcode, std::span<const uint8_t> payload);
  int SendFrame(uint8_t opcode, std::span<const uint8_t> payload, bool more);

  std::unique_ptr<ByteStream> carrier;
  // The reading side: the frame parser, the bytes that came with the request
  // head, and the payload taken from the parser but not yet read.
  wslay_frame_context* reader = nullptr;
  std::vector<uint8_t> early;
  size_t earlyUsed = 0;
  std::vector<uint8_t> pending;
  size_t pendingUsed = 0;
  // The frame being read: its opcode, the payload still to come, and for a
  // control frame its payload so far.
  uint8_t frameOpcode = 0;
  uint64_t frameLeft = 0;
  bool inFrame = false;
  bool inMessage = false;  // a fragmented data message goes on
  uint64_t messageBytes = 0;
  std::vector<uint8_t> control;
  // What the carrier said on the last receive for the parser.
  enum class CarrierState : uint8_t { kOpen, kEnded, kFailed, kTimedOut };
  CarrierState carrierState = CarrierState::kOpen;
  std::optional<std::chrono::steady_clock::time_point> readDeadline;
  bool ended = false;
  bool failed = false;  // ended by a close the server sent

  // The writing side: one frame builder, used under the write lock.
  std::mutex writing;
  wslay_frame_context* writer = nullptr;
  std::vector<uint8_t> framed;
  std::atomic<uint16_t> sentClose{0};
};

}  // namespace quillora::web
