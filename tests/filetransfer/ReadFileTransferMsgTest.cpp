// The connection's reading and writing of the file-transfer message, over a
// socket pair without a server: the header's byte orders, data read whole,
// oversized lengths dropped in bounded pieces, the stream kept in step.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AttachedConnections.h"
#include "DeviceRoot.h"
#include "TestSupport.h"

namespace quillora::test {
namespace {

// SetEncodings with no encodings: its record shows the stream is in step.
const Bytes kSentinel{2, 0, 0, 0};
constexpr char kSentinelRecord[] = "<- CTS_SET_ENCODINGS\n#36 ReadEncodingsMsg: 0\n";

Bytes Message(uint8_t type, Bytes param, uint32_t size, uint32_t length) {
  Bytes m{7, type, param[0], param[1]};
  for (uint32_t v : {size, length}) {
    for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<uint8_t>(v >> shift));
  }
  return m;
}

class ReadFileTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    connection = std::make_unique<AttachedV36>();
    connection->Attach(pair[0]);
  }
  void TearDown() override {
    connection->Close();
    connection.reset();
    ::close(pair[1]);
  }
  void Send(const Bytes& bytes) {
    ASSERT_EQ(::write(pair[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads one message and returns its type byte.
  uint8_t Handle() {
    uint8_t type = 0;
    EXPECT_TRUE(connection->HandleMessage(type));
    return type;
  }
  // Everything the connection has written so far.
  Bytes Written() {
    Bytes all;
    uint8_t chunk[4096];
    ssize_t n;
    while ((n = ::recv(pair[1], chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
      all.insert(all.end(), chunk, chunk + n);
    }
    return all;
  }

  LogCapture log;
  TempDeviceRoot root;
  int pair[2] = {-1, -1};
  std::unique_ptr<AttachedV36> connection;
};

TEST_F(ReadFileTransfer, ParameterIsLittleEndian) {
  // An abort with parameter 2 is a question with an answer; 512 is an abort.
  Send(Message(7, {0x02, 0x00}, 0, 0));
  EXPECT_EQ(Handle(), 7);
  EXPECT_EQ(Written(), Bytes({7, 14, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  Send(Message(7, {0x00, 0x02}, 0, 0));
  Handle();
  EXPECT_TRUE(Written().empty());
  EXPECT_EQ(log.Count("#VNCv3_6 <- AbortFileTransferMsg\n"), 1u);
  // 01 00 is 1: a folder listing; 00 01 is 256: nothing.
  Send(Message(1, {0x00, 0x01}, 0, 0));
  Handle();
  EXPECT_TRUE(Written().empty());
  Send(Message(1, {0x01, 0x00}, 0, 0));
  Handle();
  const Bytes listing = Written();
  const Bytes expected = {7, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 3, '[', '\\', ']',
                          7, 2, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(listing, expected);
}

TEST_F(ReadFileTransfer, DownloadHeaderCarriesItsLittleEndianSizeBehindThePath) {
  root.Write("h.txt", std::string(258, 'h'));
  Bytes request = Message(3, {0, 0}, 0, 6);
  for (char c : std::string("\\h.txt")) request.push_back(static_cast<uint8_t>(c));
  Send(request);
  Handle();
  const Bytes out = Written();
  const Bytes header = {7, 4, 0, 0, 0, 0, 1, 2, 0, 0, 0, 6, '\\', 'h', '.', 't', 'x', 't',
                        2, 1, 0, 0};
  ASSERT_GE(out.size(), header.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + header.size()), header);
  const Bytes tail = {7, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(out.size(), header.size() + 12 + 258 + tail.size());
  EXPECT_EQ(Bytes(out.end() - tail.size(), out.end()), tail);
}

TEST_F(ReadFileTransfer, OfferReadsItsTrailerAndEchoesIt) {
  Bytes offer = Message(8, {0, 0}, 0, 9);
  for (char c : std::string("\\o.bin,xy")) offer.push_back(static_cast<uint8_t>(c));
  for (uint8_t b : {0xDE, 0xAD, 0xBE, 0xEF}) offer.push_back(b);
  Send(offer);
  Send(kSentinel);
  EXPECT_EQ(Handle(), 7);
  EXPECT_EQ(Handle(), 2);
  EXPECT_EQ(log.Count(kSentinelRecord), 1u);
  const Bytes expected = {7, 9, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 6,
                          '\\', 'o', '.', 'b', 'i', 'n'};
  EXPECT_EQ(Written(), expected);
  EXPECT_TRUE(connection->TransferOpen());
  EXPECT_TRUE(connection->UpdatesEnabled());
}

TEST_F(ReadFileTransfer, DataAboveOneMebibyteIsDroppedAndTheStreamStaysInStep) {
  struct Case {
    uint8_t type;
    uint32_t length;
    size_t extra;  // bytes behind the data that belong to the message
  };
  const Case cases[] = {{5, (1u << 20) + 1, 0}, {8, (1u << 20) + 1, 4}, {1, 3u << 20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const size_t before = log.Count(kSentinelRecord);
    Send(Message(c.type, {1, 0}, 0, c.length));
    // The socket pair holds less than the message: a writer of our own.
    std::thread writer([&] {
      const Bytes block(64 * 1024, 0x78);
      size_t left = c.length + c.extra;
      while (left > 0) {
        const size_t n = std::min(left, block.size());
        if (::write(pair[1], block.data(), n) != static_cast<ssize_t>(n)) return;
        left -= n;
      }
      ::write(pair[1], kSentinel.data(), kSentinel.size());
    });
    EXPECT_EQ(Handle(), 7);
    writer.join();
    EXPECT_EQ(Handle(), 2);
    EXPECT_EQ(log.Count(kSentinelRecord), before + 1);
    EXPECT_TRUE(Written().empty());  // no handler ran: no reply
  }
  EXPECT_EQ(log.Count("#VNCv3_6 file transfer data of 1048577 bytes dropped\n"), 2u);
  EXPECT_EQ(log.Count("#VNCv3_6 file transfer data of 3145728 bytes dropped\n"), 1u);
}

TEST_F(ReadFileTransfer, LengthOfAllOnesIsReadThroughABoundedBuffer) {
  Send(Message(5, {0, 0}, 0, 0xFFFFFFFF));
  const size_t before = ResidentBytes();
  std::thread writer([&] {
    const Bytes block(1 << 20, 'x');
    for (int i = 0; i < 32; ++i) {
      if (::write(pair[1], block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        return;
      }
    }
    ::shutdown(pair[1], SHUT_WR);
  });
  Handle();
  writer.join();
  EXPECT_LT(ResidentBytes(), before + (16u << 20));
  EXPECT_EQ(log.Count("#VNCv3_6 file transfer data of 4294967295 bytes dropped\n"), 1u);
  EXPECT_EQ(log.Count("#VNC <- Receive Socket Shutdown\n"), 1u);
  EXPECT_FALSE(connection->IsActive());
}

TEST_F(ReadFileTransfer, EndOfTheConnectionDiscardsAnOpenUpload) {
  root.Write("t.bin", "old");
  Bytes offer = Message(8, {0, 0}, 0, 6);
  for (char c : std::string("\\t.bin")) offer.push_back(static_cast<uint8_t>(c));
  for (int i = 0; i < 4; ++i) offer.push_back(0);
  Bytes packet = Message(5, {0, 0}, 0, 3);
  for (char c : std::string("new")) packet.push_back(static_cast<uint8_t>(c));
  Send(offer);
  Send(packet);
  Handle();
  Handle();
  EXPECT_TRUE(connection->TransferOpen());
  ::shutdown(pair[1], SHUT_WR);
  uint8_t type = 0;
  connection->HandleMessage(type);
  EXPECT_FALSE(connection->TransferOpen());
  EXPECT_EQ(root.Read("t.bin"), "old");
  EXPECT_EQ(root.Entries(), 1u);
}

}  // namespace
}  // namespace quillora::test
