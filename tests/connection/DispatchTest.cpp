// Viewer messages: records, handlers, and staying in step with the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "TestSupport.h"
#include "capture/RawFrameBuffer.h"
#include "connection/TcpStream.h"
#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"
#include "platform/thread/ThreadFaults.h"
#include "platform/winsock/SocketFaults.h"

namespace quillora::test {
namespace {

// SetEncodings with no encodings: its record shows the stream is still in step.
const Bytes kSentinel{2, 0, 0, 0};
const char kSentinelRecord[] = "<- CTS_SET_ENCODINGS\n#36 ReadEncodingsMsg: 0\n";

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class Dispatch : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ServerSettings settings;
    settings.uFreq = 2000;
    runner = std::make_unique<ServerRunner>(settings);
    ASSERT_TRUE(runner->Listening());
    auto handshaken = runner->Handshake(GetParam());
    ASSERT_TRUE(handshaken);
    peer = std::make_unique<Peer>(std::move(*handshaken));
  }
  LogCapture log;
  std::unique_ptr<ServerRunner> runner;
  std::unique_ptr<Peer> peer;
};

TEST_P(Dispatch, EveryTypeWritesItsRecordBeforeItsHandler) {
  const Bytes messages = Concat({
      SetPixelFormatMessage(DefaultFormatWire()),
      {1},
      {2, 0, 0, 1, 0, 0, 0, 5},
      {3, 1, 0, 0, 0, 0, 0, 10, 0, 10},
      {4, 1, 0, 0, 0, 0, 0xFF, 0x14},  // Scroll_Lock: injects nothing
      {5, 0, 0, 1, 0, 1},
      {6, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'},
      kSentinel,
  });
  ASSERT_TRUE(peer->Send(messages));
  ASSERT_TRUE(log.WaitFor(kSentinelRecord));
  const std::string text = log.Text();
  const char* expected[] = {
      "<- CTS_SET_PIXELFORMAT\n",
      "<- CTS_FIX_COLORMAPENTRIES\n",
      "<- CTS_SET_ENCODINGS\n#36 ReadEncodingsMsg: 1\n",
      "<- CTS_FRAMEBUFFER_UPDATE_REQUEST\n",
      "<- CTS_KEY_EVENT\n",
      "<- CTS_POINTER_EVENT\n",
      "<- CTS_CLIENT_CUT_TEXT\n",
      kSentinelRecord,
  };
  size_t at = 0;
  for (const char* record : expected) {
    const size_t found = text.find(record, at);
    ASSERT_NE(found, std::string::npos) << record << " after offset " << at << " in\n" << text;
    at = found + 1;
  }
}

TEST_P(Dispatch, CutTextOfLengthZeroConsumesEightBytes) {
  ASSERT_TRUE(peer->Send(Concat({{6, 0, 0, 0, 0, 0, 0, 0}, kSentinel})));
  EXPECT_TRUE(log.WaitFor(kSentinelRecord));
}

TEST_P(Dispatch, UnknownTypesAreSkippedWithoutARecord) {
  // Type 8 is nobody's; type 7 is only the UltraVNC connection's.
  const bool ultra = GetParam() == "RFB 003.004\n";
  const Bytes unknown = ultra ? Bytes{8} : Bytes{7, 8, 200};
  ASSERT_TRUE(peer->Send(Concat({unknown, kSentinel})));
  ASSERT_TRUE(log.WaitFor(kSentinelRecord));
  const std::string text = log.Text();
  EXPECT_EQ(text.substr(text.find("Started Client Thread!\n") + 23), kSentinelRecord);
}

TEST_P(Dispatch, SetEncodingsCountIsUnsignedAndStaysInStep) {
  Bytes message{2, 0, 0x80, 0x01};
  message.resize(message.size() + 0x8001 * 4, 0xEE);
  ASSERT_TRUE(peer->Send(Concat({message, kSentinel})));
  ASSERT_TRUE(log.WaitFor(kSentinelRecord));
  EXPECT_EQ(log.Count("#36 ReadEncodingsMsg: 32769\n"), 1u);
}

TEST_P(Dispatch, UpdatesStayOffUntilTheFirstPixelFormatAndTwoGiveOneRecord) {
  ASSERT_TRUE(Eventually([&] { return runner->Server().ClientCount() == 1; }));
  auto enabled = [&] {
    bool on = false;
    runner->Server().ForEachClient([&](VNCConnection& c) { on = c.UpdatesEnabled(); });
    return on;
  };
  EXPECT_FALSE(enabled());
  Bytes rgb565{16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0};
  Bytes bgr233{8, 8, 0, 1, 0, 7, 0, 7, 0, 3, 0, 3, 6, 0, 0, 0};
  ASSERT_TRUE(peer->Send(Concat({SetPixelFormatMessage(rgb565), SetPixelFormatMessage(bgr233)})));
  ASSERT_TRUE(log.WaitFor("#6 "));
  EXPECT_TRUE(Eventually(enabled));
  EXPECT_EQ(log.Count("#6 "), 1u);
  EXPECT_EQ(log.Count("#6 bE=0 bPP8 d8 rM7 gM7 bM3 rS0 gS3 bS6\n"), 1u);
}

TEST_P(Dispatch, HugeCutTextIsDroppedThroughABoundedBuffer) {
  ASSERT_TRUE(peer->Send(Bytes{6, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}));
  const size_t before = ResidentBytes();
  const Bytes block(1 << 20, 'x');
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(peer->Send(block));
  EXPECT_LT(ResidentBytes(), before + (16u << 20));
  peer->Close();
  EXPECT_TRUE(log.WaitFor("#VNC <- Receive Socket Shutdown\n"));
  EXPECT_TRUE(Eventually([&] { return runner->Server().ClientCount() == 0; }));
  EXPECT_EQ(log.Count("#VNC <- Receive Socket Shutdown\n"), 1u);
}

TEST_P(Dispatch, InputMessageCutShortInjectsNothing) {
  // A key event and a pointer event whose fields never all arrive.
  bool first = true;
  for (const Bytes& partial : {Bytes{4, 1, 0}, Bytes{5, 1, 0, 10}}) {
    if (!first) SetUp();  // a fresh server and viewer for the second case
    first = false;
    const size_t closed = log.Count("#VNC <- Receive Socket Shutdown\n");
    ASSERT_TRUE(peer->Send(partial));
    peer->Close();
    ASSERT_TRUE(log.WaitFor("#VNC <- Receive Socket Shutdown\n", closed + 1));
    EXPECT_TRUE(runner->Device().KeyEvents().empty());
    EXPECT_TRUE(runner->Device().PointerEvents().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(BothClasses, Dispatch,
                         ::testing::Values("RFB 003.003\n", "RFB 003.004\n"),
                         [](const auto& param_info) {
                           return std::string(param_info.param[10] == '4' ? "v3_6" : "v3_3");
                         });

// A VNCv3_6 given a socket by hand, without a handshake.
class UnstartedV36 : public VNCv3_6 {
 public:
  UnstartedV36() : VNCv3_6(5, 1, "", "", std::make_unique<RawFrameBuffer>()) {}
  void Attach(platform::SOCKET s) { AdoptStream(std::make_unique<TcpStream>(s)); }
};

TEST(DispatchV36, InactiveConnectionReadsNothing) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  {
    UnstartedV36 connection;
    EXPECT_STREQ(connection.CurrentDir(), "\\");
    EXPECT_FALSE(connection.UpdatesEnabled());
    connection.Attach(pair[0]);
    ASSERT_EQ(::write(pair[1], "\x02", 1), 1);
    uint8_t type = 0xAA;
    EXPECT_FALSE(connection.HandleMessage(type));
    EXPECT_EQ(type, 0xAA);
    char byte = 0;
    EXPECT_EQ(::recv(pair[0], &byte, 1, MSG_DONTWAIT), 1);  // still there
    connection.Close();
  }
  ::close(pair[1]);
}

TEST(DispatchV36, CloseFromTwoThreadsClosesOnce) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  {
    UnstartedV36 connection;
    connection.Attach(pair[0]);
    std::thread other([&] { connection.Close(); });
    connection.Close();
    other.join();
    EXPECT_FALSE(connection.IsActive());
    // The peer sees one orderly end of stream; the descriptor is still ours
    // until the connection is destroyed.
    char byte;
    EXPECT_EQ(::recv(pair[1], &byte, 1, 0), 0);
    EXPECT_EQ(connection.SendData("x", 1), 0);
  }
  ::close(pair[1]);
}


// A connection of either class on one end of a socket pair, its viewer's
// ClientInit (security None) already waiting, on a small display of its own.
struct PairedConnection {
  explicit PairedConnection(bool ultra) : device(std::make_shared<platform::VirtualDevice>(16, 16)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    platform::SetCurrentDisplay(device);
    auto source = std::make_unique<RawFrameBuffer>();
    if (!source->Init(nullptr)) return;
    if (ultra) {
      connection = std::make_unique<VNCv3_6>(0, 1, "", "test", std::move(source));
    } else {
      connection = std::make_unique<VNCv3_3>(0, 1, "", "test", std::move(source));
    }
    const uint8_t clientInit = 1;
    ready = ::write(pair[1], &clientInit, 1) == 1;
  }
  ~PairedConnection() {
    connection.reset();
    if (pair[1] >= 0) ::close(pair[1]);
  }
  // True when the viewer's end sees the end of the stream within a few seconds.
  bool ViewerSeesTheEnd() {
    uint8_t sink[4096];
    for (int i = 0; i < 100; ++i) {
      pollfd pfd{pair[1], POLLIN, 0};
      if (::poll(&pfd, 1, 50) < 0) return false;
      if ((pfd.revents & (POLLIN | POLLHUP)) && ::recv(pair[1], sink, sizeof sink, MSG_DONTWAIT) == 0) {
        return true;
      }
    }
    return false;
  }
  std::shared_ptr<platform::VirtualDevice> device;
  int pair[2] = {-1, -1};
  std::unique_ptr<VNCConnection> connection;
  bool ready = false;
};

TEST(ConnectionStart, ThreadsThatCannotStartAreLoggedAndTheConnectionClosed) {
  for (const bool ultra : {false, true}) {
    LogCapture log;
    PairedConnection paired(ultra);
    ASSERT_TRUE(paired.ready);
    platform::threadFaults().threadCreate = true;
    const bool started = paired.connection->Start(paired.pair[0]);
    platform::threadFaults().threadCreate = false;
    // VNCv3_3's Start reports its handshake only.
    EXPECT_EQ(started, !ultra) << (ultra ? "v3_6" : "v3_3");
    EXPECT_FALSE(paired.connection->IsActive());
    EXPECT_EQ(log.Count("Failed to start Client Thread!\n"), 1u);
    EXPECT_EQ(log.Count("Started Client Thread!\n"), 0u);
    EXPECT_TRUE(paired.ViewerSeesTheEnd());
  }
}

std::mutex gPairSendsMutex;
std::vector<std::pair<int, int>> gPairSends;  // length asked, result
void RecordPairSend(int, int length, int result) {
  std::lock_guard lock(gPairSendsMutex);
  gPairSends.emplace_back(length, result);
}

TEST(UpdateV3_6, HeaderSendThatFailsClosesTheConnectionAndSendsNoPixelData) {
  LogCapture log;
  PairedConnection paired(true);
  ASSERT_TRUE(paired.ready);
  VNCConnection& connection = *paired.connection;
  ASSERT_TRUE(connection.Start(paired.pair[0]));
  // The viewer keeps the server's format and asks for updates...
  const uint8_t request[] = {3, 0, 0, 0, 0, 0, 0, 16, 0, 16};
  ASSERT_EQ(::write(paired.pair[1], request, sizeof request), static_cast<ssize_t>(sizeof request));
  ASSERT_TRUE(Eventually([&] { return connection.UpdatesEnabled(); }));
  // ...and stops taking any data: every send to it fails from now on.
  ASSERT_EQ(::shutdown(paired.pair[1], SHUT_RD), 0);
  {
    std::lock_guard lock(gPairSendsMutex);
    gPairSends.clear();
  }
  platform::socketFaults().sendObserver = RecordPairSend;
  FrameCache frames;
  frames.BeginPass();
  connection.ApplyPixelFormat();
  connection.SendFBUpdate(frames);
  EXPECT_TRUE(Eventually([&] { return !connection.IsActive() && !connection.UpdateGoingOut(); }));
  platform::socketFaults().sendObserver = nullptr;
  std::lock_guard lock(gPairSendsMutex);
  EXPECT_EQ(gPairSends, (std::vector<std::pair<int, int>>{{16, -1}}));
  EXPECT_EQ(log.Count("#VNCv3_6 -> Sending FB Update!\n"), 1u);
}

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(ConnectionEnd, DescriptorIsGivenBackWhenTheThreadsHaveEnded) {
  ServerSettings settings;
  settings.uFreq = 60'000;  // no pass removes the connection meanwhile
  ServerRunner runner(settings);
  ASSERT_TRUE(runner.Listening());
  const size_t before = OpenDescriptors();
  auto peer = runner.Handshake();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 1; }));
  peer->Close();
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= before; }));
  // Still listed: only the next pass removes it.
  EXPECT_EQ(runner.Server().ClientCount(), 1u);
}

}  // namespace
}  // namespace quillora::test
