// A viewer message whose fixed part is cut short: the handler's one receive
// of that part sees the end of the stream once, closes the connection and
// acts on nothing (SetEncodings still logs its count, which is then 0).
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "capture/RawFrameBuffer.h"
#include "connection/VNCv3_3.h"

namespace quillora::test {
namespace {

// A VNCv3_3 given one end of a socket pair by hand, without a handshake or a
// ClientThread: the test calls HandleMessage itself.
class AttachedV33 : public VNCv3_3 {
 public:
  AttachedV33() : VNCv3_3(5, 1, "", "", std::make_unique<RawFrameBuffer>()) {}
  void Attach(platform::SOCKET s) { socket = s; }
};

constexpr char kShutdown[] = "#VNC <- Receive Socket Shutdown\n";

TEST(CutShort, OneReceiveSeesTheEndOnce) {
  // Each is cut inside its first field, so a handler that read field by field
  // would meet the closed connection again with every later field.
  const Bytes cases[] = {
      {0, 0},                 // SetPixelFormat, in its padding
      {2},                    // SetEncodings, before its padding
      {3, 1, 0},              // FramebufferUpdateRequest, in x
      {4, 1, 0},              // KeyEvent, in its padding
      {5, 1},                 // PointerEvent, before x
      {6, 0, 0, 0, 0, 0},     // ClientCutText, in its length
  };
  for (const Bytes& partial : cases) {
    SCOPED_TRACE(static_cast<int>(partial[0]));
    LogCapture log;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    {
      AttachedV33 connection;
      connection.Attach(pair[0]);
      ASSERT_EQ(::write(pair[1], partial.data(), partial.size()),
                static_cast<ssize_t>(partial.size()));
      ::shutdown(pair[1], SHUT_WR);
      uint8_t type = 0xAA;
      EXPECT_TRUE(connection.HandleMessage(type));
      EXPECT_EQ(type, partial[0]);
      EXPECT_FALSE(connection.IsActive());
      EXPECT_EQ(log.Count(kShutdown), 1u);
      EXPECT_EQ(log.Count("#36 ReadEncodingsMsg: 0\n"), partial[0] == 2 ? 1u : 0u);
    }
    ::close(pair[1]);
  }
}

}  // namespace
}  // namespace quillora::test
