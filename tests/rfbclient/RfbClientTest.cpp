#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Formats.h"
#include "RfbClient.h"
#include "StreamBuilder.h"
#include "auth/VncAuth.h"

namespace quillora::rfbclient::test {
namespace {

using namespace std::chrono_literals;

constexpr Millis kShort{200};
constexpr int kPeerWaitMs = 2000;

// The client on one end of a socketpair; the test plays the server on the
// other end with plain reads and writes.
class ClientOverSocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ASSERT_TRUE(client.Adopt(fds[0]));
    peer = fds[1];
  }
  void TearDown() override { ClosePeer(); }

  void ClosePeer() {
    if (peer >= 0) {
      close(peer);
      peer = -1;
    }
  }

  void PeerWrite(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What the client has sent so far, waiting at most a bounded time for it.
  std::vector<uint8_t> PeerRead(std::size_t n) {
    std::vector<uint8_t> got;
    while (got.size() < n) {
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, kPeerWaitMs) <= 0) {
        break;
      }
      std::vector<uint8_t> chunk(n - got.size());
      const ssize_t r = read(peer, chunk.data(), chunk.size());
      if (r <= 0) {
        break;
      }
      got.insert(got.end(), chunk.begin(), chunk.begin() + r);
    }
    return got;
  }

  static std::vector<uint8_t> ServerInitBytes(uint16_t w, uint16_t h, const PixelFormat& f,
                                              std::string_view name) {
    StreamBuilder s;
    s.U16(w).U16(h);
    for (uint8_t b : PixelFormatToWire(f)) {
      s.U8(b);
    }
    s.U32(static_cast<uint32_t>(name.size())).Text(name);
    return s.bytes;
  }

  RfbClient client{kShort};
  int peer = -1;
};

TEST_F(ClientOverSocketPair, HandshakeWithoutAuthentication) {
  StreamBuilder s;
  s.Text("RFB 003.006\n").U32(kSecurityNone);
  PeerWrite(s.bytes);
  const auto init = ServerInitBytes(240, 320, kServerDefault, "Smartphone");
  PeerWrite(init);

  ASSERT_TRUE(client.Handshake("", kVersion34, 0)) << client.LastError();
  EXPECT_EQ(client.ServerVersion(), "RFB 003.006\n");
  EXPECT_EQ(client.SecurityType(), kSecurityNone);
  EXPECT_FALSE(client.SecurityResult().has_value());
  EXPECT_EQ(client.ServerInit().width, 240);
  EXPECT_EQ(client.ServerInit().height, 320);
  EXPECT_EQ(client.ServerInit().format, kServerDefault);
  EXPECT_EQ(client.ServerInit().name, "Smartphone");
  EXPECT_EQ(client.ServerInit().raw, init);
  EXPECT_EQ(client.Format(), kServerDefault);
  EXPECT_EQ(client.Framebuffer().Width(), 240);
  EXPECT_EQ(client.Framebuffer().Height(), 320);

  StreamBuilder sent;
  sent.Text("RFB 003.004\n").U8(0);
  EXPECT_EQ(PeerRead(13), sent.bytes);
}

TEST_F(ClientOverSocketPair, VncAuthenticationAnswersTheChallenge) {
  const Challenge challenge = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (uint32_t result : {0u, 1u}) {
    StreamBuilder s;
    s.U32(kSecurityVncAuth);
    s.bytes.insert(s.bytes.end(), challenge.begin(), challenge.end());
    s.U32(result);
    PeerWrite(s.bytes);

    EXPECT_EQ(client.Authenticate("secret"), result == 0) << client.LastError();
    EXPECT_EQ(client.ChallengeBytes(), challenge);
    EXPECT_EQ(client.SecurityResult(), result);
    if (result != 0) {
      EXPECT_EQ(client.LastStatus(), IoStatus::kProtocol);
    }
    const std::vector<uint8_t> answer = PeerRead(kChallengeSize);
    ASSERT_EQ(answer.size(), kChallengeSize);
    Challenge expected = challenge;
    EXPECT_TRUE(VncAuthCheck(std::span<const uint8_t, 16>(answer.data(), 16), expected, "secret"));
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), client.Response().begin()));
  }
}

struct WriterCase {
  const char* name;
  std::function<bool(RfbClient&)> send;
  std::vector<uint8_t> wire;
};

std::vector<WriterCase> WriterCases() {
  return {
      {"SetPixelFormat",
       [](RfbClient& c) { return c.SendSetPixelFormat(kTrue32Be); },
       {0, 0, 0, 0, 32, 24, 1, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}},
      {"FixColourMapEntriesTypeOnly",
       [](RfbClient& c) { return c.SendFixColourMapEntries(); },
       {1}},
      {"SetEncodingsWithFalseCount",
       [](RfbClient& c) {
         const int32_t list[] = {5, 0, -239};
         return c.SendSetEncodings(list, 7);
       },
       {2, 0, 0, 7, 0, 0, 0, 5, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x11}},
      {"UpdateRequest",
       [](RfbClient& c) { return c.SendFramebufferUpdateRequest(true, 1, 2, 300, 400); },
       {3, 1, 0, 1, 0, 2, 0x01, 0x2C, 0x01, 0x90}},
      {"KeyEvent",
       [](RfbClient& c) { return c.SendKeyEvent(true, 0xFF0D); },
       {4, 1, 0, 0, 0, 0, 0xFF, 0x0D}},
      {"PointerEvent",
       [](RfbClient& c) { return c.SendPointerEvent(5, 0x1234, 0xFFFF); },
       {5, 5, 0x12, 0x34, 0xFF, 0xFF}},
      {"CutTextAnnouncingMore",
       [](RfbClient& c) { return c.SendClientCutText("hi", 1000); },
       {6, 0, 0, 0, 0, 0, 0x03, 0xE8, 'h', 'i'}},
      // File transfer: the parameter low byte first, texts without a zero.
      {"DirectoryRequest",
       [](RfbClient& c) { return c.SendDirectoryRequest("[\\]A\\"); },
       {7, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 5, '[', '\\', ']', 'A', '\\'}},
      {"DriveListRequest",
       [](RfbClient& c) { return c.SendDriveListRequest(); },
       {7, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"CompressedFileRequest",
       [](RfbClient& c) { return c.SendFileRequest("\\f", true); },
       {7, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, '\\', 'f'}},
      {"OfferWithItsTrailer",
       [](RfbClient& c) { return c.SendFileOffer("\\f,9", 0x01020304); },
       {7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, '\\', 'f', ',', '9', 1, 2, 3, 4}},
      {"RawPacket",
       [](RfbClient& c) {
         const uint8_t block[] = {0xAA, 0xBB};
         return c.SendFilePacket(block);
       },
       {7, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0xAA, 0xBB}},
      {"EndOfFile", [](RfbClient& c) { return c.SendEndOfFile(); },
       {7, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"AbortAskingAccess",
       [](RfbClient& c) { return c.SendAbortFileTransfer(kAbortAskAccess); },
       {7, 7, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"RenameCommand",
       [](RfbClient& c) { return c.SendFileCommand(kCommandRename, "a*b"); },
       {7, 10, 5, 0, 0, 0, 0, 0, 0, 0, 0, 3, 'a', '*', 'b'}},
      {"ParameterAboveAByte",
       [](RfbClient& c) {
         return c.SendFileTransfer(kFileCommandMsg, 0x0100, 0xA1B2C3D4, std::string_view{});
       },
       {7, 10, 0, 1, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0}},
  };
}

class ClientWriters : public ClientOverSocketPair,
                      public ::testing::WithParamInterface<WriterCase> {};

TEST_P(ClientWriters, PutRfbLayoutOnTheWire) {
  const WriterCase& c = GetParam();
  ASSERT_TRUE(c.send(client)) << client.LastError();
  EXPECT_EQ(PeerRead(c.wire.size()), c.wire);
  EXPECT_EQ(client.ExpectNothingWithin(0ms), true);
}

INSTANTIATE_TEST_SUITE_P(Messages, ClientWriters, ::testing::ValuesIn(WriterCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ClientOverSocketPair, UpdateDecodedAndRecordedByteForByte) {
  PeerWrite(ServerInitBytes(4, 2, kServerDefault, ""));
  ASSERT_TRUE(client.ReadServerInit()) << client.LastError();
  ASSERT_TRUE(client.SendSetPixelFormat(kRgb565Be));
  PeerRead(20);

  StreamBuilder s;
  s.U8(0).U8(0).U16(1).RectHeader(0, 0, 4, 2, kEncodingRawNumber);
  for (uint32_t v = 0; v < 8; ++v) {
    s.Pixel(0xF800 + v, kRgb565Be);
  }
  // In two pieces: the client must put the message together itself.
  const std::vector<uint8_t> first(s.bytes.begin(), s.bytes.begin() + 9);
  const std::vector<uint8_t> rest(s.bytes.begin() + 9, s.bytes.end());
  PeerWrite(first);
  PeerWrite(rest);

  UpdateInfo info;
  std::vector<uint8_t> raw;
  ASSERT_TRUE(client.ReadFramebufferUpdate(&info, &raw)) << client.LastError();
  EXPECT_EQ(raw, s.bytes);
  ASSERT_EQ(info.rects.size(), 1u);
  EXPECT_EQ(client.Framebuffer().At(3, 1), 0xF807u);
  EXPECT_EQ(PixelToRgb8(client.Framebuffer().At(0, 0), client.Format()), (Rgb8{255, 0, 0}));
}

TEST_F(ClientOverSocketPair, ReadsGiveUpInsteadOfHanging) {
  EXPECT_FALSE(client.ReadSecurityType());
  EXPECT_EQ(client.LastStatus(), IoStatus::kTimeout);

  // Half an update: the read must fail on time, not wait for the rest.
  PeerWrite(ServerInitBytes(4, 2, kServerDefault, ""));
  ASSERT_TRUE(client.ReadServerInit());
  StreamBuilder s;
  s.U8(0).U8(0).U16(1).RectHeader(0, 0, 4, 2, kEncodingRawNumber).U16(0);
  PeerWrite(s.bytes);
  EXPECT_FALSE(client.ReadFramebufferUpdate());
  EXPECT_EQ(client.LastStatus(), IoStatus::kTimeout) << client.LastError();
}

TEST_F(ClientOverSocketPair, SilenceAndEndOfStream) {
  EXPECT_TRUE(client.ExpectNothingWithin(50ms));
  EXPECT_FALSE(client.ReadUntilClosed(50ms));
  EXPECT_EQ(client.LastStatus(), IoStatus::kTimeout);

  PeerWrite({7, 8, 9});
  EXPECT_FALSE(client.ExpectNothingWithin(50ms));
  EXPECT_EQ(client.WaitReadable(0ms), IoStatus::kOk) << "waiting must not consume";

  ClosePeer();
  std::vector<uint8_t> drained;
  EXPECT_TRUE(client.ReadUntilClosed(kShort, &drained)) << client.LastError();
  EXPECT_EQ(drained, (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_FALSE(client.ExpectNothingWithin(50ms));
  EXPECT_EQ(client.LastStatus(), IoStatus::kClosed);
  EXPECT_FALSE(client.ReadServerVersion());
  EXPECT_EQ(client.LastStatus(), IoStatus::kClosed);
}

TEST_F(ClientOverSocketPair, OversizedNameIsRefusedUnread) {
  StreamBuilder s;
  s.U16(1).U16(1);
  for (uint8_t b : PixelFormatToWire(kServerDefault)) {
    s.U8(b);
  }
  s.U32(0xFFFFFFFF);
  PeerWrite(s.bytes);
  EXPECT_FALSE(client.ReadServerInit());
  EXPECT_EQ(client.LastStatus(), IoStatus::kProtocol);
  EXPECT_EQ(client.ServerInit().nameLength, 0xFFFFFFFFu);
}

// A 2x1 Raw update in the server's default format.
void AddUpdate(StreamBuilder& s) {
  s.U8(0).U8(0).U16(1).RectHeader(0, 0, 2, 1, kEncodingRawNumber);
  s.Pixel(0x1234, kServerDefault).Pixel(0x4321, kServerDefault);
}

// Updates come between replies; the download header's 4 trailing bytes and
// a compressed block are taken apart, and the file comes out whole.
TEST_F(ClientOverSocketPair, DownloadAmongUpdates) {
  PeerWrite(ServerInitBytes(2, 1, kServerDefault, ""));
  ASSERT_TRUE(client.ReadServerInit()) << client.LastError();
  std::vector<uint8_t> file(kFileBlockSize + 1, 'q');
  const std::vector<uint8_t> packed =
      CompressBlock(std::span(file).first(kFileBlockSize));
  ASSERT_LT(packed.size(), kFileBlockSize);

  StreamBuilder s;
  AddUpdate(s);
  s.FileTransfer(kFileHeaderMsg, 0, 4097, 2).Text("\\f").U8(0x01).U8(0x10).U8(0).U8(0);
  AddUpdate(s);
  s.FileTransfer(kFilePacketMsg, 0, kPacketCompressed, static_cast<uint32_t>(packed.size()))
      .Bytes(packed);
  s.FileTransfer(kFilePacketMsg, 0, 0, 1).Text("q");
  AddUpdate(s);
  s.FileTransfer(kEndOfFileMsg, 0, 0, 99);  // no data follows, whatever the length says
  AddUpdate(s);
  PeerWrite(s.bytes);

  DownloadResult result;
  ASSERT_TRUE(client.Download("\\f", true, result)) << client.LastError();
  EXPECT_EQ(PeerRead(14), FileTransferMessage(kFileRequestMsg, 0, 1, "\\f"));
  EXPECT_TRUE(result.opened);
  EXPECT_EQ(result.header.Text(), "\\f");
  EXPECT_EQ(result.header.headerTrailer, 4097u);
  ASSERT_EQ(result.packets.size(), 2u);
  EXPECT_EQ(result.packets[0].size, kPacketCompressed);
  EXPECT_EQ(result.packets[1].size, 0u);
  EXPECT_EQ(result.content, file);
  EXPECT_EQ(client.UpdatesRead(), 3);

  ServerMessage last;
  ASSERT_TRUE(client.ReadServerMessage(last)) << client.LastError();
  EXPECT_EQ(last.type, kServerMsgFramebufferUpdate);
  EXPECT_TRUE(client.ExpectNothingWithin(0ms));
}

// The open failure has the header's content type but no trailing bytes; an
// entry record is read little-endian.
TEST_F(ClientOverSocketPair, OpenFailureAndListing) {
  StreamBuilder s;
  s.FileTransfer(kFileHeaderMsg, 0, kFailedSize, 4).Text("x*x").U8(0);
  s.FileTransfer(kDirectoryReplyMsg, kDirectoryListing, 0, 3).Text("[\\]");
  s.FileTransfer(kDirectoryReplyMsg, kDirectoryEntry, 0, kDirectoryEntrySize);
  std::vector<uint8_t> record(kDirectoryEntrySize, 0);
  const uint8_t head[] = {0x10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::copy(std::begin(head), std::end(head), record.begin());
  record[32] = 0x2A;  // size, low word
  record[44] = 'A';
  s.Bytes(record);
  s.FileTransfer(kDirectoryReplyMsg, kEndOfListing, 0, 0);
  PeerWrite(s.bytes);

  DownloadResult result;
  ASSERT_TRUE(client.Download("\\missing", false, result)) << client.LastError();
  EXPECT_FALSE(result.opened);
  EXPECT_EQ(result.header.data, (std::vector<uint8_t>{'x', '*', 'x', 0}));
  DirectoryListing listing;
  ASSERT_TRUE(client.ListDirectory("", listing)) << client.LastError();
  EXPECT_EQ(listing.folder, "[\\]");
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_TRUE(listing.entries[0].IsFolder());
  EXPECT_EQ(listing.entries[0].creationTime, 0x0807060504030201u);
  EXPECT_EQ(listing.entries[0].size, 0x2Au);
  EXPECT_EQ(listing.entries[0].name, "A");
}

// A reply cut by an update's bytes does not parse: the reader is what the
// exclusion tests rely on.
TEST_F(ClientOverSocketPair, AnUpdateInsideAReplyBreaksTheParse) {
  PeerWrite(ServerInitBytes(2, 1, kServerDefault, ""));
  ASSERT_TRUE(client.ReadServerInit()) << client.LastError();
  StreamBuilder reply;
  reply.FileTransfer(kDirectoryReplyMsg, kDirectoryEntry, 0, kDirectoryEntrySize);
  // Not zeros: those would read as empty updates.
  reply.Bytes(std::vector<uint8_t>(kDirectoryEntrySize, 'n'));
  StreamBuilder update;
  AddUpdate(update);
  std::vector<uint8_t> stream(reply.bytes.begin(), reply.bytes.begin() + 20);
  stream.insert(stream.end(), update.bytes.begin(), update.bytes.end());
  stream.insert(stream.end(), reply.bytes.begin() + 20, reply.bytes.end());
  PeerWrite(stream);

  ServerMessage msg;
  ASSERT_TRUE(client.ReadServerMessage(msg)) << client.LastError();
  std::string error;
  DirectoryEntry entry;
  EXPECT_TRUE(ParseDirectoryEntry(msg.file.data, entry, error));
  // What follows is the reply's tail, read as a message type.
  EXPECT_FALSE(client.ReadServerMessage(msg, nullptr, 0ms));
  EXPECT_EQ(client.LastStatus(), IoStatus::kProtocol) << client.LastError();
}

// The real TCP path: a listener of the test's own on 127.0.0.1.
TEST(RfbClientTcp, ConnectsOverLoopbackAndFailsOnAClosedPort) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len), 0);
  const uint16_t port = ntohs(address.sin_port);

  RfbClient client(kShort);
  ASSERT_TRUE(client.Connect(port)) << client.LastError();
  const int served = accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);
  ASSERT_EQ(write(served, "RFB 003.006\n", 12), 12);
  EXPECT_TRUE(client.ReadServerVersion()) << client.LastError();
  EXPECT_EQ(client.ServerVersion(), "RFB 003.006\n");
  close(served);
  close(listener);

  RfbClient refused(kShort);
  EXPECT_FALSE(refused.Connect(port));
  EXPECT_FALSE(refused.IsOpen());
}

}  // namespace
}  // namespace quillora::rfbclient::test
