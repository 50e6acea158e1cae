#include "web/WebSocketStream.h"

#include <wslay/wslay.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "web/WebLimits.h"

namespace quillora::web {

namespace {
// The longest frame header the server writes: 2 bytes and a 64-bit length.
constexpr size_t kMaxFrameHeader = 10;

long ReceiveCallback(uint8_t* buffer, size_t length, int /*flags*/, void* stream) {
  return static_cast<WebSocketStream*>(stream)->ReceiveCarrier(buffer, length);
}
// The writer's frames are collected in the stream's buffer and written whole.
long CollectCallback(const uint8_t* data, size_t length, int /*flags*/, void* out) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(out);
  bytes->insert(bytes->end(), data, data + length);
  return static_cast<long>(length);
}
// A server's frames are never masked (RFC 6455 5.1): no mask is ever asked for.
int NoMask(uint8_t* /*buffer*/, size_t /*length*/, void* /*unused*/) { return -1; }
long NoReceive(uint8_t* /*buffer*/, size_t /*length*/, int /*flags*/, void* /*unused*/) {
  return -1;
}
long NoSend(const uint8_t* /*data*/, size_t /*length*/, int /*flags*/, void* /*unused*/) {
  return -1;
}

constexpr wslay_frame_callbacks kReaderCallbacks{NoSend, ReceiveCallback, NoMask};
constexpr wslay_frame_callbacks kWriterCallbacks{CollectCallback, NoReceive, NoMask};

bool IsControl(uint8_t opcode) { return wslay_is_ctrl_frame(opcode) != 0; }
}  // namespace

WebSocketStream::WebSocketStream(std::unique_ptr<ByteStream> carried, std::vector<uint8_t> first)
    : carrier(std::move(carried)), early(std::move(first)) {
  // Without a context (no memory) every read and write fails.
  if (wslay_frame_context_init(&reader, &kReaderCallbacks, this) != 0) reader = nullptr;
  if (wslay_frame_context_init(&writer, &kWriterCallbacks, &framed) != 0) writer = nullptr;
}

WebSocketStream::~WebSocketStream() {
  Close();
  if (reader) wslay_frame_context_free(reader);
  if (writer) wslay_frame_context_free(writer);
}

long WebSocketStream::ReceiveCarrier(uint8_t* buffer, size_t length) {
  if (earlyUsed < early.size()) {
    const size_t n = std::min(length, early.size() - earlyUsed);
    std::memcpy(buffer, early.data() + earlyUsed, n);
    earlyUsed += n;
    return static_cast<long>(n);
  }
  if (readDeadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *readDeadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      carrierState = CarrierState::kTimedOut;
      return -1;
    }
    const int ready = carrier->WaitReadable(left);
    if (ready == 0) {
      carrierState = CarrierState::kTimedOut;
      return -1;
    }
    if (ready < 0) {
      carrierState = CarrierState::kFailed;
      return -1;
    }
  }
  const int n = carrier->Read(std::span(buffer, length));
  if (n > 0) return n;
  carrierState = n == 0 ? CarrierState::kEnded : CarrierState::kFailed;
  return -1;
}

bool WebSocketStream::BeginFrame(uint8_t fin, uint8_t rsv, uint8_t opcode, uint8_t mask,
                                 uint64_t length) {
  // Every client frame is masked (RFC 6455 5.1); no extension was agreed, so
  // no reserved bit may be set.
  if (mask == 0 || rsv != 0) {
    Fail(kCloseProtocolError);
    return false;
  }
  if (IsControl(opcode)) {
    const bool known =
        opcode == WSLAY_CONNECTION_CLOSE || opcode == WSLAY_PING || opcode == WSLAY_PONG;
    // Control frames are never fragmented and carry at most 125 bytes (5.5);
    // they may come between the fragments of a message.
    if (!known || fin == 0 || length > kMaxControlPayload) {
      Fail(kCloseProtocolError);
      return false;
    }
    control.clear();
  } else {
    if (opcode == WSLAY_TEXT_FRAME && !inMessage) {
      // RFB is binary; a text message would need a decoding the client never asked for.
      Fail(kCloseUnsupportedData);
      return false;
    }
    const bool continues = opcode == WSLAY_CONTINUATION_FRAME;
    if ((continues && !inMessage) || (!continues && opcode != WSLAY_BINARY_FRAME) ||
        (!continues && inMessage)) {
      Fail(kCloseProtocolError);
      return false;
    }
    if (!continues) messageBytes = 0;
    if (length > kMaxFramePayload || length > kMaxMessagePayload - messageBytes) {
      Fail(kCloseTooBig);
      return false;
    }
    messageBytes += length;
    inMessage = fin == 0;
  }
  frameOpcode = opcode;
  frameLeft = length;
  inFrame = true;
  return true;
}

void WebSocketStream::EndControlFrame() {
  switch (frameOpcode) {
    case WSLAY_PING: {
      std::lock_guard lock(writing);
      (void)SendFrame(WSLAY_PONG, control, false);
      break;
    }
    case WSLAY_CONNECTION_CLOSE: {
      // The close is answered with the client's code (5.5.1); the stream ends.
      const size_t echoed = std::min<size_t>(control.size(), 2);
      {
        std::lock_guard lock(writing);
        if (sentClose.load() == 0) {
          (void)SendFrame(WSLAY_CONNECTION_CLOSE, std::span(control).first(echoed), false);
          sentClose =
              echoed == 2 ? static_cast<uint16_t>(control[0] << 8 | control[1]) : kCloseNormal;
        }
      }
      ended = true;
      break;
    }
    default:  // a pong: nothing to do
      break;
  }
}

void WebSocketStream::Fail(uint16_t code) {
  {
    std::lock_guard lock(writing);
    if (sentClose.load() == 0) {
      const std::array<uint8_t, 2> payload{static_cast<uint8_t>(code >> 8),
                                           static_cast<uint8_t>(code)};
      (void)SendFrame(WSLAY_CONNECTION_CLOSE, payload, false);
      sentClose = code;
    }
  }
  failed = true;
  ended = true;
}

WebSocketStream::Next WebSocketStream::ParseOnce() {
  if (!reader) return Next::kFailed;
  wslay_frame_iocb frame{};
  carrierState = CarrierState::kOpen;
  const auto received = wslay_frame_recv(reader, &frame);
  if (received < 0) {
    switch (carrierState) {
      case CarrierState::kEnded:
        // The client went without a close: the end of the stream.
        ended = true;
        return Next::kEnd;
      case CarrierState::kTimedOut:
        return Next::kTimedOut;
      case CarrierState::kFailed:
        return Next::kFailed;
      case CarrierState::kOpen:
        break;
    }
    if (received == WSLAY_ERR_WANT_READ) return Next::kAgain;
    Fail(kCloseProtocolError);
    return Next::kFailed;
  }
  if (!inFrame &&
      !BeginFrame(frame.fin, frame.rsv, frame.opcode, frame.mask, frame.payload_length)) {
    return Next::kFailed;
  }
  const size_t length = frame.data_length;
  if (length > frameLeft) {
    Fail(kCloseProtocolError);
    return Next::kFailed;
  }
  frameLeft -= length;
  if (IsControl(frameOpcode)) {
    control.insert(control.end(), frame.data, frame.data + length);
  } else {
    if (pendingUsed == pending.size()) {
      pending.clear();
      pendingUsed = 0;
    }
    pending.insert(pending.end(), frame.data, frame.data + length);
  }
  if (frameLeft == 0) {
    inFrame = false;
    if (IsControl(frameOpcode)) EndControlFrame();
  }
  return pendingUsed < pending.size() ? Next::kPayload : Next::kAgain;
}

WebSocketStream::Next WebSocketStream::Fill(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  readDeadline = deadline;
  for (;;) {
    if (pendingUsed < pending.size()) return Next::kPayload;
    if (ended) return failed ? Next::kFailed : Next::kEnd;
    const Next next = ParseOnce();
    if (next != Next::kAgain) return next;
  }
}

int WebSocketStream::Read(std::span<uint8_t> buffer) {
  if (buffer.empty()) return 0;
  switch (Fill(std::nullopt)) {
    case Next::kPayload: {
      const size_t n = std::min(buffer.size(), pending.size() - pendingUsed);
      std::memcpy(buffer.data(), pending.data() + pendingUsed, n);
      pendingUsed += n;
      return static_cast<int>(n);
    }
    case Next::kEnd:
      return 0;
    default:
      return kStreamFailed;
  }
}

int WebSocketStream::ReadWithin(std::span<uint8_t> buffer, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  size_t count = 0;
  while (count < buffer.size() && Fill(deadline) == Next::kPayload) {
    const size_t n = std::min(buffer.size() - count, pending.size() - pendingUsed);
    std::memcpy(buffer.data() + count, pending.data() + pendingUsed, n);
    pendingUsed += n;
    count += n;
  }
  return static_cast<int>(count);
}

int WebSocketStream::WaitReadable(std::chrono::milliseconds limit) {
  // Control frames are handled on the way: only payload, the end or a
  // failure makes the stream readable.
  return Fill(std::chrono::steady_clock::now() + limit) == Next::kTimedOut ? 0 : 1;
}

bool WebSocketStream::WaitForEnd(std::chrono::milliseconds limit) {
  return carrier->WaitForEnd(limit);
}

std::vector<uint8_t> WebSocketStream::Frame(uint8_t opcode, std::span<const uint8_t> payload) {
  framed.clear();
  framed.reserve(payload.size() + kMaxFrameHeader);
  wslay_frame_iocb frame{};
  frame.fin = 1;
  frame.opcode = opcode;
  frame.payload_length = payload.size();
  frame.data = payload.data();
  frame.data_length = payload.size();
  // The collecting callback takes everything, so each call goes on where the
  // last stopped until the payload is out (an empty one needs one call).
  do {
    const ssize_t sent =
        writer ? wslay_frame_send(writer, &frame) : ssize_t{WSLAY_ERR_INVALID_ARGUMENT};
    if (sent < 0 || (sent == 0 && frame.data_length != 0)) return {};
    frame.data += sent;
    frame.data_length -= static_cast<size_t>(sent);
  } while (frame.data_length != 0);
  return std::move(framed);
}

int WebSocketStream::SendFrame(uint8_t opcode, std::span<const uint8_t> payload, bool more) {
  const std::vector<uint8_t> bytes = Frame(opcode, payload);
  if (bytes.empty()) return kStreamFailed;
  const int written = carrier->WriteAll(bytes, more);
  if (written == kStreamFailed) return kStreamFailed;
  // A frame cut short leaves nothing the client can read on: short is short.
  return static_cast<size_t>(written) == bytes.size() ? static_cast<int>(payload.size()) : 0;
}

int WebSocketStream::WriteAll(std::span<const uint8_t> data, bool more) {
  std::lock_guard lock(writing);
  if (sentClose.load() != 0) return kStreamFailed;
  return SendFrame(WSLAY_BINARY_FRAME, data, more);
}

PiecesEnd WebSocketStream::WritePieces(std::span<const uint8_t> data, const PiecePolicy& policy,
                                       bool more) {
  std::lock_guard lock(writing);
  if (sentClose.load() != 0) return PiecesEnd::kWriteFailed;
  const size_t pieceSize = std::max<size_t>(policy.pieceSize, 1);
  for (size_t position = 0; position < data.size(); position += pieceSize) {
    const auto piece = data.subspan(position, std::min(pieceSize, data.size() - position));
    const bool last = position + piece.size() == data.size();
    const std::vector<uint8_t> bytes = Frame(WSLAY_BINARY_FRAME, piece);
    if (bytes.empty()) return PiecesEnd::kWriteFailed;
    // Each frame goes as the policy says, waiting for room as a plain piece does.
    const PiecesEnd end = carrier->WritePieces(bytes, policy, more || !last);
    if (end != PiecesEnd::kWritten) return end;
  }
  return PiecesEnd::kWritten;
}

bool WebSocketStream::MayHoldBack(size_t bytes) {
  return carrier->MayHoldBack(bytes + kMaxFrameHeader);
}

void WebSocketStream::SetWriteTimeout(std::chrono::milliseconds limit) {
  carrier->SetWriteTimeout(limit);
}

void WebSocketStream::SetNoDelay() { carrier->SetNoDelay(); }

std::optional<StreamPeer> WebSocketStream::Peer() { return carrier->Peer(); }

void WebSocketStream::Interrupt() { carrier->Interrupt(); }

void WebSocketStream::Close() { carrier->Close(); }

}  // namespace quillora::web
