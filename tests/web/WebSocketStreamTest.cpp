// The WebSocket stream over an in-memory stream: how writes are framed, the
// bytes that came behind the request head, and the end a close brings.
#include "web/WebSocketStream.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <vector>

#include "MemoryStream.h"

namespace quillora::web {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// One unmasked frame's opcode byte and payload, read from the viewer's end.
struct Frame {
  uint8_t first = 0;
  Bytes payload;
};

Frame ReadFrame(ByteStream& from) {
  std::array<uint8_t, 2> head{};
  EXPECT_EQ(from.ReadWithin(head, 5s), 2);
  size_t length = head[1] & 0x7f;
  if (length == 126) {
    std::array<uint8_t, 2> extended{};
    EXPECT_EQ(from.ReadWithin(extended, 5s), 2);
    length = static_cast<size_t>(extended[0] << 8 | extended[1]);
  }
  Frame frame{head[0], Bytes(length)};
  EXPECT_EQ(from.ReadWithin(frame.payload, 5s), static_cast<int>(length));
  return frame;
}

TEST(WebSocketStream, EachWriteAndEachPieceIsOneBinaryFrame) {
  auto [server, viewer] = test::MemoryStream::Pair();
  WebSocketStream stream(std::move(server), {});
  const Bytes message(250, 7);
  ASSERT_EQ(stream.WriteAll(message, false), 250);
  const PiecePolicy policy{100, 10ms, 3, nullptr};
  ASSERT_EQ(stream.WritePieces(message, policy, false), PiecesEnd::kWritten);
  const Frame whole = ReadFrame(*viewer);
  EXPECT_EQ(whole.first, 0x82);
  EXPECT_EQ(whole.payload, message);
  for (size_t expected : {100U, 100U, 50U}) {
    const Frame piece = ReadFrame(*viewer);
    EXPECT_EQ(piece.first, 0x82);
    EXPECT_EQ(piece.payload.size(), expected);
  }
}

TEST(WebSocketStream, BytesBehindTheHeadAreReadFirstAndACloseEndsTheStream) {
  auto [server, viewer] = test::MemoryStream::Pair();
  // "RFB" in one masked frame (mask 0), then a close with 1000.
  const Bytes early{0x82, 0x83, 0, 0, 0, 0, 'R', 'F', 'B'};
  WebSocketStream stream(std::move(server), early);
  const Bytes close{0x88, 0x82, 0, 0, 0, 0, 0x03, 0xe8};
  ASSERT_EQ(viewer->WriteAll(close, false), static_cast<int>(close.size()));
  std::array<uint8_t, 8> buffer{};
  ASSERT_EQ(stream.Read(buffer), 3);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{'R', 'F', 'B'}));
  EXPECT_EQ(stream.Read(buffer), 0);
  EXPECT_EQ(stream.SentCloseCode(), 1000);
  // The close was answered with the client's code, and nothing more is written.
  const Frame answer = ReadFrame(*viewer);
  EXPECT_EQ(answer.first, 0x88);
  EXPECT_EQ(answer.payload, (Bytes{0x03, 0xe8}));
  EXPECT_EQ(stream.WriteAll(buffer, false), kStreamFailed);
}

}  // namespace
}  // namespace quillora::web
