// Handlers over a socket pair, without a server or a ClientThread: a message
// whose fixed part is cut short, and file-transfer messages read whole.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AttachedConnections.h"
#include "DeviceRoot.h"
#include "TestSupport.h"

namespace quillora::test {
namespace {

constexpr char kShutdown[] = "#VNC <- Receive Socket Shutdown\n";

// The handler's one receive of the fixed part sees the end of the stream
// once, closes the connection and acts on nothing (SetEncodings still logs
// its count, which is then 0).
TEST(CutShort, OneReceiveSeesTheEndOnce) {
  // Each is cut inside its first field, so a handler that read field by field
  // would meet the closed connection again with every later field.
  const Bytes cases[] = {
      {0, 0},              // SetPixelFormat, in its padding
      {2},                 // SetEncodings, before its padding
      {3, 1, 0},           // FramebufferUpdateRequest, in x
      {4, 1, 0},           // KeyEvent, in its padding
      {5, 1},              // PointerEvent, before x
      {6, 0, 0, 0, 0, 0},  // ClientCutText, in its length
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

// A file-transfer message is read whole and dropped, whatever its content
// type, so the next message is read in step; type 6 carries no data whatever
// its length says.
TEST(FileTransferMessage, IsReadWholeAndTheNextMessageFollows) {
  const Bytes sentinel{2, 0, 0, 0};  // SetEncodings with no encodings
  struct Case {
    uint8_t contentType;
    uint32_t length;
    size_t dataOnWire;
  };
  const Case cases[] = {{6, 10, 0},  {2, 30, 30},   {4, 30, 30},
                        {9, 30, 30}, {200, 30, 30}, {1, 0, 0}};
  // A listing request is answered from a private folder, never the user's.
  const TempDeviceRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.contentType));
    LogCapture log;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    {
      AttachedV36 connection;
      connection.Attach(pair[0]);
      Bytes stream{7, c.contentType, 0x01, 0x00, 0, 0, 0, 0};
      for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<uint8_t>(c.length >> shift));
      stream.insert(stream.end(), c.dataOnWire, 0xEE);
      stream.insert(stream.end(), sentinel.begin(), sentinel.end());
      ASSERT_EQ(::write(pair[1], stream.data(), stream.size()),
                static_cast<ssize_t>(stream.size()));
      // A handler that read too far sees the end instead of waiting.
      ::shutdown(pair[1], SHUT_WR);
      uint8_t type = 0;
      EXPECT_TRUE(connection.HandleMessage(type));
      EXPECT_EQ(type, 7);
      EXPECT_TRUE(connection.HandleMessage(type));
      EXPECT_EQ(type, 2);
      EXPECT_EQ(log.Count("<- CTS_SET_ENCODINGS\n#36 ReadEncodingsMsg: 0\n"), 1u);
      EXPECT_TRUE(connection.IsActive());
      connection.Close();
    }
    ::close(pair[1]);
  }
}

}  // namespace
}  // namespace quillora::test
