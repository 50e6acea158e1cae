// The server object: listening, version exchange, life cycle and Stop.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "TestSupport.h"
#include "log/DebugLog.h"
#include "platform/Faults.h"
#include "platform/display/DisplayFaults.h"
#include "platform/thread/ThreadFaults.h"
#include "platform/ui/MessageBox.h"
#include "platform/winsock/SocketFaults.h"
#include "platform/winsock/Winsock.h"
#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"
#include "platform/text/Text.h"
#include "server/SetupConnection.h"

namespace quillora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

size_t BoxesWith(const std::wstring& text) {
  size_t n = 0;
  for (const auto& box : platform::RecordedMessageBoxes()) {
    if (box.text == text && box.caption == L"Tessaline" && !box.hadOwner) ++n;
  }
  return n;
}

// A listening socket on a port the system chose, held for as long as it lives.
struct HeldPort {
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 1) == 0) {
      socklen_t length = sizeof address;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
      port = ntohs(address.sin_port);
    }
  }
  ~HeldPort() { ::close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

// A peer that has been sent the server's version and answers nothing: it
// holds one setup until the server's deadline.
std::optional<Peer> SilentPeer(uint16_t port, const char* from = "127.0.0.1") {
  auto peer = Peer::ConnectFrom(from, port);
  if (!peer || !peer->Read(12)) return std::nullopt;
  return peer;
}

TEST(Server, ListensAndLogsVersionAndAddresses) {
  LogCapture log;
  ServerRunner runner;
  ASSERT_TRUE(runner.Listening());
  auto peer = Peer::Connect(runner.Port());
  ASSERT_TRUE(peer);
  const auto version = peer->Read(12);
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, ToBytes("RFB 003.006\n"));

  const std::string text = log.Text();
  EXPECT_NE(text.find("# TSLN Server v1.2.1.0\n"), std::string::npos);
  // One "# " line for every IPv4 address of the machine.
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    char dotted[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, dotted,
                sizeof dotted);
    EXPECT_NE(text.find(std::string("# ") + dotted + "\n"), std::string::npos) << dotted;
  }
  ::freeifaddrs(list);
}

TEST(Server, DisplayZeroListensOn5900) {
  // 5900 may be taken on a shared machine; then this proves nothing and says so.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(5900);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  if (!free) GTEST_SKIP() << "port 5900 is in use here";
  platform::ClearRecordedMessageBoxes();
  VNCServer server;
  ServerSettings settings;
  settings.display = 0;
  server.Start(settings, nullptr);
  ASSERT_TRUE(Eventually([&] {
    return server.IsListening() || BoxesWith(L"Could not bind socket") == 1;
  }));
  if (!server.IsListening()) {
    server.Stop();
    GTEST_SKIP() << "port 5900 was taken meanwhile";
  }
  EXPECT_EQ(server.ListenPort(), 5900);
  EXPECT_TRUE(Peer::Connect(5900));
  server.Stop();
}

TEST(Server, PortInUseShowsCouldNotBindOnceAndNothingMore) {
  platform::ClearRecordedMessageBoxes();
  // The port is held from before the server tries it: 5900 + display is taken.
  HeldPort blocker;
  ASSERT_GT(blocker.port, kBasePort);
  VNCServer server;
  ServerSettings settings;
  settings.display = blocker.port - kBasePort;
  server.Start(settings, nullptr);
  ASSERT_TRUE(Eventually([] { return BoxesWith(L"Could not bind socket") == 1; }));
  server.Stop();
  EXPECT_EQ(platform::RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(platform::WSAStartupCount(), 0);
}

TEST(Server, SocketLayerFailuresShowTheirMessage) {
  struct Case {
    std::atomic<bool> platform::SocketFaults::*fault;
    const wchar_t* text;
  };
  const Case cases[] = {
      {&platform::SocketFaults::wsaStartup, L"Could not initialize sockets"},
      {&platform::SocketFaults::socketCreate, L"Could not create socket"},
      {&platform::SocketFaults::hostName, L"Could not get host name"},
      {&platform::SocketFaults::hostLookup, L"Could not get host information"},
      {&platform::SocketFaults::wsaCleanup, L"Could not cleanup sockets"},
  };
  for (const Case& c : cases) {
    platform::ClearRecordedMessageBoxes();
    platform::socketFaults().*c.fault = true;
    VNCServer server;
    server.SetLimits(TestLimits());
    server.Start(ServerSettings{}, nullptr);
    // The clean-up runs only when the listening thread ends, at Stop.
    const bool atStop = c.fault == &platform::SocketFaults::wsaCleanup;
    if (atStop) {
      ASSERT_TRUE(Eventually([&] { return server.IsListening(); }));
      server.Stop();
    }
    const bool shown = Eventually([&] { return BoxesWith(c.text) == 1; });
    server.Stop();
    platform::ResetFaults();
    // The failed clean-up left its start-up counted: balance it for the tests after.
    if (c.fault == &platform::SocketFaults::wsaCleanup) {
      EXPECT_EQ(platform::WSACleanup(), 0);
    }
    EXPECT_TRUE(shown) << platform::WideToUtf8(c.text);
    EXPECT_EQ(platform::RecordedMessageBoxes().size(), 1u) << platform::WideToUtf8(c.text);
  }
}

// A listener that cannot go on stops the whole server and says why; the
// next Start begins afresh.
TEST(Server, AFailedListenerStopsTheServerWithTheReasonAndStartWorksAgain) {
  HeldPort blocker;
  ASSERT_GT(blocker.port, kBasePort);
  struct Case {
    const char* what;
    std::atomic<bool> platform::SocketFaults::*fault;
    int acceptErrno;  // a lasting accept error when not 0
    bool portTaken;
    std::wstring failure;
  };
  const Case cases[] = {
      {"sockets", &platform::SocketFaults::wsaStartup, 0, false, L"Could not initialize sockets"},
      {"socket", &platform::SocketFaults::socketCreate, 0, false,
       L"Could not create socket: error " + std::to_wstring(platform::WSAENOBUFS)},
      {"host name", &platform::SocketFaults::hostName, 0, false, L"Could not get host name"},
      {"host", &platform::SocketFaults::hostLookup, 0, false, L"Could not get host information"},
      {"bind", nullptr, 0, true,
       L"Could not bind socket: port " + std::to_wstring(blocker.port) + L" is in use"},
      {"accept", nullptr, EBADF, false,
       L"Could not accept a connection: error " + std::to_wstring(platform::WSAEBADF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VNCServer server;
    ServerLimits limits = TestLimits();
    ServerSettings settings;
    if (c.portTaken) {
      limits.anyPort = false;
      settings.display = blocker.port - kBasePort;
    }
    server.SetLimits(limits);
    if (c.fault) platform::socketFaults().*c.fault = true;
    platform::socketFaults().acceptErrno = c.acceptErrno;
    platform::socketFaults().acceptFailures = c.acceptErrno != 0 ? 1 : 0;
    EXPECT_EQ(server.Failure(), L"");
    ASSERT_TRUE(server.Start(settings, nullptr));
    const bool failed =
        Eventually([&] { return server.CurrentState() == VNCServer::State::kFailed; });
    platform::ResetFaults();
    ASSERT_TRUE(failed) << static_cast<int>(server.CurrentState());
    EXPECT_EQ(platform::WideToUtf8(server.Failure()), platform::WideToUtf8(c.failure));
    EXPECT_FALSE(server.IsRunning());
    EXPECT_FALSE(server.IsListening());
    EXPECT_EQ(server.ListenPort(), 0);

    // Started again once the cause has gone: it listens, and the failure
    // is forgotten. (The taken port is left to the next test; its threads
    // are joined before the limits change.)
    if (c.portTaken) {
      server.Stop();
      server.SetLimits(TestLimits());
      settings = ServerSettings{};
    }
    ASSERT_TRUE(server.Start(settings, nullptr));
    ASSERT_TRUE(Eventually([&] { return server.CurrentState() == VNCServer::State::kListening; }));
    EXPECT_EQ(server.Failure(), L"");
    auto peer = Peer::Connect(server.ListenPort());
    EXPECT_TRUE(peer && peer->Read(12));
    server.Stop();
    EXPECT_EQ(server.CurrentState(), VNCServer::State::kStopped);
    EXPECT_EQ(platform::WSAStartupCount(), 0);
  }
}

// The port that was taken is served once it is free: the same settings
// work on the next Start.
TEST(Server, APortInUseCanBeServedByTheNextStartOnceItIsFree) {
  auto blocker = std::make_unique<HeldPort>();
  const uint16_t port = blocker->port;
  ASSERT_GT(port, kBasePort);
  ServerLimits limits = TestLimits();
  limits.anyPort = false;
  ServerSettings settings;
  settings.display = port - kBasePort;
  VNCServer server;
  server.SetLimits(limits);
  ASSERT_TRUE(server.Start(settings, nullptr));
  ASSERT_TRUE(Eventually([&] { return server.CurrentState() == VNCServer::State::kFailed; }));
  // Refused no more: formerly the server stayed "running" on port 0.
  blocker.reset();
  ASSERT_TRUE(server.Start(settings, nullptr));
  ASSERT_TRUE(Eventually([&] { return server.IsListening(); }));
  EXPECT_EQ(server.ListenPort(), port);
  EXPECT_TRUE(Peer::Connect(port));
  server.Stop();
}

// A viewer already served when the listener fails is closed with the rest.
TEST(Server, AListenerFailureClosesTheViewersItServed) {
  platform::socketFaults().acceptErrno = EBADF;
  ServerRunner runner;
  ASSERT_TRUE(runner.Listening());
  auto viewer = runner.Handshake();
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 1; }));
  // The accept now waiting ends on the next viewer's arrival: that one fails.
  platform::socketFaults().acceptFailures = 1;
  // Taken or refused, depending on whether the accept began before the
  // fault was set: either way the next accept fails.
  auto late = Peer::Connect(runner.Port());
  const bool failed = Eventually(
      [&] { return runner.Server().CurrentState() == VNCServer::State::kFailed; });
  platform::ResetFaults();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(viewer->ClosedByServer());
}

struct VersionCase {
  std::string reply;
  std::string record;  // the protocol record expected after the client version, or ""
};

class VersionTable : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTable, ChoosesTheConnectionClassOnIndexTen) {
  LogCapture log;
  ServerRunner runner;
  ASSERT_TRUE(runner.Listening());
  auto peer = Peer::Connect(runner.Port());
  ASSERT_TRUE(peer && peer->Read(12));
  ASSERT_TRUE(peer->Send(GetParam().reply));
  ASSERT_TRUE(peer->Read(4));  // the security type: the handshake goes on
  const std::string clientRecord = "#31: Client Version:" + GetParam().reply.substr(0, 11) + "\n";
  ASSERT_TRUE(log.WaitFor(clientRecord));
  const std::string text = log.Text();
  const size_t at = text.find(clientRecord) + clientRecord.size();
  const std::string next = text.substr(at, GetParam().record.size());
  if (GetParam().record.empty()) {
    EXPECT_EQ(text.find("#36: Use protocol"), std::string::npos);
    EXPECT_EQ(text.find("#38: Use protocol"), std::string::npos);
  } else {
    EXPECT_EQ(next, GetParam().record);
  }
  // The probe's records come before the version exchange.
  EXPECT_LT(text.find("#FB Using: RawFrameBuffer!\n"), text.find("#31: Client Version:"));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, VersionTable,
    ::testing::Values(VersionCase{"RFB 003.003\n", "#36: Use protocol version 3.3\n"},
                      VersionCase{"RFB 003.004\n", "#38: Use protocol version 3.4 (UltraVNC)\n"},
                      VersionCase{"RFB 003.008\n", ""}, VersionCase{"RFB 003.006\n", ""},
                      VersionCase{"RFB 003.00%\n", ""}),
    [](const auto& param_info) { return "reply_" + std::to_string(param_info.index); });

TEST(Server, ConnectionClassFollowsTheVersion) {
  ServerRunner runner;
  ASSERT_TRUE(runner.Listening());
  // A viewer has its ServerInit before its connection joins the list: the second handshake
  // waits for the first one's place, or a slow setup thread could join second.
  auto ultra = runner.Handshake("RFB 003.004\n");
  ASSERT_TRUE(ultra);
  ASSERT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 1; }));
  auto plain = runner.Handshake("RFB 003.008\n");
  ASSERT_TRUE(plain);
  ASSERT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 2; }));
  std::vector<std::string> kinds;
  runner.Server().ForEachClient([&](VNCConnection& c) {
    kinds.push_back(dynamic_cast<VNCv3_6*>(&c) ? "3.6" : dynamic_cast<VNCv3_3*>(&c) ? "3.3" : "?");
  });
  EXPECT_EQ(kinds, (std::vector<std::string>{"3.3", "3.6"}));  // newest first
}

TEST(Server, VersionInPiecesIsReadWholeWithinTheDeadline) {
  struct Case {
    std::vector<std::string> pieces;  // sent with a pause between them
    std::string record;               // the client-version record
    std::string protocol;             // the record after it, or ""
    bool ultra;                       // served as VNCv3_6
  };
  const Case cases[] = {
      {{"RFB 003", ".004\n"}, "RFB 003.004", "#38: Use protocol version 3.4 (UltraVNC)\n", true},
      {{"R", "FB 003.00", "3", "\n"}, "RFB 003.003", "#36: Use protocol version 3.3\n", false},
      // What never comes before the deadline keeps the server's own text.
      {{"RFB 003"}, "RFB 003.006", "", false},
      {{"RFB 003.00"}, "RFB 003.006", "", false},
  };
  ServerLimits limits = TestLimits();
  limits.connection.handshakeDeadline = 1500ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record + " in " + std::to_string(c.pieces.size()) + " pieces");
    LogCapture log;
    ServerRunner runner({}, 240, 320, limits);
    ASSERT_TRUE(runner.Listening());
    auto peer = Peer::Connect(runner.Port());
    ASSERT_TRUE(peer && peer->Read(12));
    for (const std::string& piece : c.pieces) {
      ASSERT_TRUE(peer->Send(piece));
      ::usleep(100'000);
    }
    // The handshake goes on either way: the security type comes.
    EXPECT_EQ(peer->Read(4), (Bytes{0, 0, 0, 1}));
    const std::string record = "#31: Client Version:" + c.record + "\n";
    ASSERT_TRUE(log.WaitFor(record));
    const std::string text = log.Text();
    EXPECT_EQ(log.Count("#36: Use protocol") + log.Count("#38: Use protocol"),
              c.protocol.empty() ? 0u : 1u);
    if (!c.protocol.empty()) {
      EXPECT_EQ(text.substr(text.find(record) + record.size(), c.protocol.size()), c.protocol);
    }
    if (c.ultra) {
      ASSERT_TRUE(peer->Send(Bytes{1}) && peer->Read(24));
      ASSERT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 1; }));
      runner.Server().ForEachClient(
          [](VNCConnection& connection) { EXPECT_TRUE(dynamic_cast<VNCv3_6*>(&connection)); });
    }
  }
}

TEST(Server, ViewerHangingUpIsClosedOnceAndDestroyedOnTheNextPass) {
  LogCapture log;
  ServerSettings settings;
  settings.uFreq = 50;
  ServerRunner runner(settings);
  ASSERT_TRUE(runner.Listening());
  auto peer = runner.Handshake();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 1; }));
  peer->Close();
  ASSERT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 0; }));
  EXPECT_EQ(log.Count("#VNC <- Receive Socket Shutdown\n"), 1u);
  EXPECT_EQ(log.Count("Started Client Thread!\n"), 1u);
}

TEST(Server, StopEndsEverySetupAtOnce) {
  LogCapture log;
  ServerSettings settings;
  settings.security = 2;
  ServerLimits limits = TestLimits();
  limits.connection.handshakeDeadline = 60s;
  limits.connection.passwordDeadline = 60s;
  ServerRunner runner(settings, 240, 320, limits);
  ASSERT_TRUE(runner.Listening());
  auto a = Peer::Connect(runner.Port());
  ASSERT_TRUE(a && a->Read(12) && a->Send("RFB 003.003\n") && a->Read(4) && a->Read(16));
  // One setup waits for a password response, one for a version, one more
  // for a ClientInit that a VNCv3_6 reads through the wire primitives.
  auto atPassword = Peer::Connect(runner.Port());
  ASSERT_TRUE(atPassword && atPassword->Read(12) && atPassword->Send("RFB 003.004\n") &&
              atPassword->Read(4 + 16));
  auto atVersion = SilentPeer(runner.Port(), "127.0.0.2");
  ASSERT_TRUE(atVersion);
  ASSERT_TRUE(Eventually([&] { return runner.Server().SetupCount() == 3; }));

  const auto before = Clock::now();
  runner.Stop();
  // At once: far less than any of the limits the setups wait for.
  EXPECT_LT(Clock::now() - before, 10s);
  EXPECT_EQ(runner.Server().SetupCount(), 0u);
  EXPECT_EQ(runner.Server().ClientCount(), 0u);
  EXPECT_FALSE(runner.Server().IsListening());
  EXPECT_EQ(runner.Server().ListenPort(), 0);
  EXPECT_TRUE(a->ClosedByServer());
  EXPECT_TRUE(atPassword->ClosedByServer());
  EXPECT_TRUE(atVersion->ClosedByServer());
  EXPECT_EQ(platform::WSAStartupCount(), 0);
}

TEST(Server, StopSetsUpNoViewerFromTheBacklog) {
  LogCapture log;
  ServerLimits limits = TestLimits();
  limits.acceptPause = 10s;  // the loop pauses, and the viewer waits in the backlog
  ServerRunner runner({}, 240, 320, limits);
  ASSERT_TRUE(runner.Listening());
  auto served = runner.Handshake();
  ASSERT_TRUE(served);
  // The loop is already in accept: the next viewer is taken, and the accept
  // after it fails and pauses the loop.
  platform::socketFaults().acceptErrno = EMFILE;
  platform::socketFaults().acceptFailures = 1;
  auto taken = runner.Handshake();
  ASSERT_TRUE(taken);
  ASSERT_TRUE(log.WaitFor("#28: Accept failed with error"));
  auto waiting = Peer::Connect(runner.Port());
  ASSERT_TRUE(waiting);
  const auto before = Clock::now();
  runner.Stop();
  platform::ResetFaults();
  EXPECT_LT(Clock::now() - before, 5s);  // the pause ends with Stop
  EXPECT_FALSE(waiting->Read(12, 300ms));
  EXPECT_EQ(log.Count("#31: Client Version:"), 2u);
  EXPECT_TRUE(served->ClosedByServer());
}

TEST(Server, SilentViewerInSetupIsDroppedAfterTheTimeLimit) {
  LogCapture log;
  ServerLimits limits = TestLimits();
  limits.connection.handshakeDeadline = 1s;
  ServerRunner runner({}, 240, 320, limits);
  ASSERT_TRUE(runner.Listening());
  auto silent = Peer::Connect(runner.Port());
  ASSERT_TRUE(silent && silent->Read(12) && silent->Send("RFB 003.003\n") && silent->Read(4));
  const auto start = Clock::now();
  // Security None: the server now waits for ClientInit, which never comes;
  // meanwhile the next viewer is set up beside it.
  EXPECT_TRUE(runner.Handshake());
  EXPECT_TRUE(silent->ClosedByServer(20s));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 15s);
  EXPECT_EQ(log.Count("Started Client Thread!\n"), 1u);
}

TEST(Server, EachStepHasOneDeadlineHoweverTheBytesTrickle) {
  // A byte every 250 ms would restart a per-receive time-out for ever; the
  // whole 12-byte version must still be judged within the deadline.
  ServerLimits limits = TestLimits();
  limits.connection.handshakeDeadline = 1s;
  LogCapture log;
  ServerRunner runner({}, 240, 320, limits);
  ASSERT_TRUE(runner.Listening());
  auto peer = Peer::Connect(runner.Port());
  ASSERT_TRUE(peer && peer->Read(12));
  const auto start = Clock::now();
  const std::string version = "RFB 003.004\n";
  bool answered = false;
  for (char c : version) {
    if (!peer->Send(std::string(1, c))) break;
    // Readable: the security type has come (or the stream has ended).
    pollfd pfd{peer->fd(), POLLIN, 0};
    if (::poll(&pfd, 1, 250) > 0) {
      answered = true;
      break;
    }
  }
  EXPECT_TRUE(answered);
  // 12 bytes at 250 ms take 3 s; the deadline is 1 s.
  EXPECT_LT(Clock::now() - start, 2800ms);
  EXPECT_EQ(log.Count("#38: Use protocol"), 0u);
}

TEST(Server, SetupsRunSideBySideWithinTheirLimits) {
  LogCapture log;
  ServerLimits limits = TestLimits();
  limits.maxSetups = 3;
  limits.maxSetupsPerAddress = 2;
  ServerRunner runner({}, 240, 320, limits);
  ASSERT_TRUE(runner.Listening());
  auto a1 = SilentPeer(runner.Port(), "127.0.0.1");
  auto a2 = SilentPeer(runner.Port(), "127.0.0.1");
  ASSERT_TRUE(a1 && a2);
  // A third from the same address is closed at once, with no version.
  auto a3 = Peer::ConnectFrom("127.0.0.1", runner.Port());
  ASSERT_TRUE(a3);
  EXPECT_FALSE(a3->Read(12, 5s));
  EXPECT_TRUE(a3->ClosedByServer(1s));
  EXPECT_EQ(log.Count("#30: Too many viewers being set up from one address, connection closed\n"),
            1u);
  auto b1 = SilentPeer(runner.Port(), "127.0.0.2");
  ASSERT_TRUE(b1);
  ASSERT_EQ(runner.Server().SetupCount(), 3u);
  // The fourth in all is served: the setup that has waited longest from the
  // address holding the most places (a1) makes room for it.
  auto c1 = SilentPeer(runner.Port(), "127.0.0.3");
  ASSERT_TRUE(c1);
  EXPECT_TRUE(a1->ClosedByServer());
  EXPECT_TRUE(a2->Silent(100ms));
  EXPECT_EQ(log.Count("#30: Too many viewers being set up, the longest waiting from the busiest "
                      "address closed\n"),
            1u);
  EXPECT_EQ(log.Count("#30: Too many viewers being set up, connection closed\n"), 0u);
  ASSERT_TRUE(Eventually([&] { return runner.Server().SetupCount() == 3; }));
  // A setup that ends makes room at once.
  ASSERT_TRUE(a2->Send("RFB 003.003\n") && a2->Read(4) && a2->Send(Bytes{1}) && a2->Read(24));
  ASSERT_TRUE(Eventually([&] { return runner.Server().SetupCount() == 2; }));
  // Held: a peer that hung up at once would end its setup and be added,
  // closed, until the next pass removes it.
  auto c2 = SilentPeer(runner.Port(), "127.0.0.3");
  EXPECT_TRUE(c2);
  // (a1's setup, ended, may have added its closed connection for one pass)
  EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 1; }));
}

TEST(Server, ASetupThreadThatCannotStartClosesOnlyItsViewer) {
  LogCapture log;
  ServerRunner runner;
  ASSERT_TRUE(runner.Listening());
  platform::threadFaults().threadCreateFailsAt = 1;
  auto refused = Peer::Connect(runner.Port());
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->ClosedByServer());
  platform::ResetFaults();
  EXPECT_EQ(log.Count("#30: Could not start a setup thread, connection closed\n"), 1u);
  EXPECT_EQ(log.Count("#31: Client Version:"), 0u);
  EXPECT_TRUE(runner.Handshake());
}

// Raises the descriptor limit so that the test can hold `needed` sockets.
bool RoomForDescriptors(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max < needed) return false;
  limit.rlim_cur = needed;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST(Server, AThousandSilentPeersDoNotKeepAViewerOut) {
  constexpr int kSilent = 1000;
  constexpr int kHeld = 4;  // maxSetupsPerAddress
  if (!RoomForDescriptors(kSilent + 512)) GTEST_SKIP() << "too few descriptors allowed here";
  LogCapture log;
  ServerLimits limits = TestLimits();
  limits.connection.handshakeDeadline = 60s;  // the silent ones stay for the whole test
  ServerRunner runner({}, 240, 320, limits);
  ASSERT_TRUE(runner.Listening());
  const uint16_t port = runner.Port();
  // Time from connecting to the server's version for a viewer from another
  // address, which then completes its handshake; max when it is refused.
  auto goodViewer = [port](const char* from) {
    const auto start = Clock::now();
    auto peer = Peer::ConnectFrom(from, port);
    if (!peer || !peer->Read(12)) return std::chrono::nanoseconds::max();
    const auto waited = Clock::now() - start;
    if (!peer->Send("RFB 003.003\n") || !peer->Read(4) || !peer->Send(Bytes{1}) ||
        !peer->Read(24)) {
      return std::chrono::nanoseconds::max();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(waited);
  };

  // One after another, each taken by the server before the next comes, so
  // that the system's accept queue never overflows (that would only show
  // the system's SYN retries): four are held in setup, every other one is
  // closed at once.
  std::vector<Peer> silent;
  std::vector<std::chrono::nanoseconds> waits;
  for (int i = 0; i < kSilent; ++i) {
    auto peer = Peer::ConnectFrom("127.0.0.1", port);
    ASSERT_TRUE(peer) << i;
    if (i < kHeld) {
      ASSERT_TRUE(peer->Read(12)) << i;
    } else {
      ASSERT_TRUE(peer->ClosedByServer()) << i;
    }
    silent.push_back(std::move(*peer));
    if (i == kSilent / 2) waits.push_back(goodViewer("127.0.0.2"));
  }
  waits.push_back(goodViewer("127.0.0.3"));
  for (const auto& waited : waits) EXPECT_LT(waited, std::chrono::nanoseconds(1s));
  // (the good viewers' setup threads end just after their ServerInit)
  EXPECT_TRUE(Eventually([&] { return runner.Server().SetupCount() == kHeld; }));
  EXPECT_EQ(log.Count("#30: Too many viewers being set up, connection closed\n"), 0u);
  EXPECT_EQ(log.Count("#30: Too many viewers being set up from one address, connection closed\n"),
            static_cast<size_t>(kSilent - kHeld));
}

TEST(Server, TransientAcceptFailuresPauseAndTheLoopGoesOn) {
  const int transient[] = {EMFILE, ENFILE,       ENOBUFS,     ENOMEM,      ECONNABORTED,
                           EINTR,  EPROTO,       ENETDOWN,    ENETUNREACH, EHOSTUNREACH};
  ServerLimits limits = TestLimits();
  limits.acceptPause = 40ms;
  limits.acceptPauseMax = 80ms;
  for (const int error : transient) {
    SCOPED_TRACE("errno " + std::to_string(error));
    platform::ClearRecordedMessageBoxes();
    LogCapture log;
    // The loop's first accepts fail: four failures and their pauses
    // (40 + 80 + 80 + 80 ms) pass before a viewer can be taken.
    platform::socketFaults().acceptErrno = error;
    platform::socketFaults().acceptFailures = 4;
    const auto start = Clock::now();
    ServerRunner runner({}, 240, 320, limits);
    ASSERT_TRUE(runner.Listening());
    auto peer = Peer::Connect(runner.Port());
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->Read(12, 10s));
    EXPECT_GE(Clock::now() - start, 270ms);
    EXPECT_EQ(platform::socketFaults().acceptFailures.load(), 0);
    platform::ResetFaults();
    // Recorded once for the whole run of failures, under Winsock's number.
    EXPECT_EQ(log.Count("#28: Accept failed with error " +
                        std::to_string(platform::WsaErrorFromErrno(error)) + ", retrying\n"),
              1u);
    EXPECT_EQ(log.Count("#28:"), 1u);
    EXPECT_TRUE(platform::RecordedMessageBoxes().empty());
    EXPECT_TRUE(runner.Handshake());
  }
}

TEST(Server, OtherAcceptFailuresEndTheLoopWithTheMessage) {
  for (const int error : {EBADF, EINVAL, EOPNOTSUPP}) {
    SCOPED_TRACE("errno " + std::to_string(error));
    platform::ClearRecordedMessageBoxes();
    LogCapture log;
    platform::socketFaults().acceptErrno = error;
    platform::socketFaults().acceptFailures = 1;
    VNCServer server;
    server.SetLimits(TestLimits());
    server.Start(ServerSettings{}, nullptr);
    EXPECT_TRUE(Eventually([] { return BoxesWith(L"Could not accept a connection") == 1; }));
    EXPECT_TRUE(Eventually([&] { return !server.IsListening(); }));
    server.Stop();
    platform::ResetFaults();
    EXPECT_EQ(platform::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(log.Count("#28:"), 0u);
  }
}

// In a child process whose descriptor limit the test lowers: the accept
// loop meets a real EMFILE, goes on, and serves the next viewer once
// descriptors are free again.
[[noreturn]] void RunOutOfDescriptors() {
  LogCapture log;
  ServerLimits limits = TestLimits();
  limits.acceptPause = 20ms;
  limits.acceptPauseMax = 100ms;
  ServerRunner runner({}, 32, 32, limits);
  if (!runner.Listening()) std::_Exit(2);
  // Reading the log needs a descriptor: take it while there are some.
  const int logFd = ::open(log.Path().c_str(), O_RDONLY | O_CLOEXEC);
  auto logged = [logFd](const std::string& record) {
    std::string text;
    std::array<char, 4096> chunk;
    ssize_t n;
    while ((n = ::pread(logFd, chunk.data(), chunk.size(), static_cast<off_t>(text.size()))) > 0) {
      text.append(chunk.data(), static_cast<size_t>(n));
    }
    return text.find(record) != std::string::npos;
  };
  // The limit is on descriptor numbers: a few above the highest in use.
  int highest = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) highest = fd;
  }
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(highest + 8);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(3);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  if (errno != EMFILE || filler.empty()) std::_Exit(4);
  // The accept waiting in the kernel has taken its number already: the first
  // viewer is served into it, and the accept after it finds none left.
  ::close(filler.back());
  filler.pop_back();
  auto first = Peer::Connect(runner.Port(), 2s);
  if (!first || !first->Read(12, 10s)) std::_Exit(5);
  const std::string record =
      "#28: Accept failed with error " + std::to_string(platform::WSAEMFILE) + ", retrying\n";
  if (!Eventually([&] { return logged(record); })) std::_Exit(6);
  for (const int fd : filler) ::close(fd);
  auto next = Peer::Connect(runner.Port(), 2s);
  if (!next || !next->Read(12, 10s)) std::_Exit(7);
  if (log.Count(record) != 1 || log.Count("#28:") != 1) std::_Exit(8);
  if (!platform::RecordedMessageBoxes().empty()) std::_Exit(9);
  std::_Exit(0);
}

TEST(ServerDeathTest, RunningOutOfDescriptorsPausesAcceptingAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks open descriptors (a pipe to probe memory) and
  // report false faults when none is left; the fault seam covers this path.
  GTEST_SKIP() << "needs descriptors the address sanitizer would take";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunOutOfDescriptors(), ::testing::ExitedWithCode(0), "");
}

TEST(Server, ViewersConnectingTogetherWaitInTheBacklog) {
  constexpr int kViewers = 16;
  LogCapture log;
  ServerLimits limits = TestLimits();
  limits.maxSetupsPerAddress = kViewers;
  limits.acceptPause = 500ms;
  limits.acceptPauseMax = 500ms;
  // The accept loop is held in its pauses from the start: viewers can only queue.
  platform::socketFaults().acceptErrno = EINTR;
  platform::socketFaults().acceptFailures = 1'000'000;
  ServerRunner runner({}, 240, 320, limits);
  ASSERT_TRUE(runner.Listening());
  ASSERT_TRUE(log.WaitFor("#28:"));
  auto first = Peer::Connect(runner.Port());
  ASSERT_TRUE(first);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(runner.Port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<pollfd> viewers;
  for (int i = 0; i < kViewers - 1; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    viewers.push_back({fd, POLLOUT, 0});
  }
  // A full queue drops a SYN, and the viewer retries only after a second:
  // with room for all, every connect completes at once.
  const auto end = Clock::now() + 800ms;
  size_t connected = 0;
  while (connected < viewers.size() && Clock::now() < end) {
    ::poll(viewers.data(), viewers.size(), 50);
    connected = 0;
    for (const pollfd& v : viewers) connected += (v.revents & POLLOUT) != 0;
  }
  EXPECT_EQ(connected, viewers.size());
  platform::ResetFaults();
  // All are then set up side by side.
  EXPECT_TRUE(first->Read(12, 10s));
  const auto until = Clock::now() + 10s;
  for (const pollfd& v : viewers) {
    Bytes version(12);
    size_t have = 0;
    while (have < 12 && Clock::now() < until) {
      pollfd in{v.fd, POLLIN, 0};
      if (::poll(&in, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(v.fd, version.data() + have, 12 - have, 0);
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
    EXPECT_EQ(version, ToBytes("RFB 003.006\n"));
    ::close(v.fd);
  }
}

TEST(Server, NoCaptureMethodRefusesTheViewerWithoutAConnection) {
  LogCapture log;
  platform::displayFaults().escape = true;
  platform::displayFaults().ddrawMissing = true;
  platform::displayFaults().clipBox = true;
  ServerRunner runner;
  ASSERT_TRUE(runner.Listening());
  auto peer = Peer::Connect(runner.Port());
  ASSERT_TRUE(peer);
  EXPECT_TRUE(peer->ClosedByServer());
  EXPECT_EQ(runner.Server().ClientCount(), 0u);
  EXPECT_EQ(log.Count("#FB RawFrameBuffer not supported!\n"), 1u);
  EXPECT_EQ(log.Count("#FB DirectDrawFrameBuffer not supported!\n"), 1u);
  EXPECT_EQ(log.Count("#FB DevCpyFrameBuffer not supported!\n"), 1u);
  EXPECT_EQ(log.Count("#31: Client Version:"), 0u);
  platform::ResetFaults();
  // The server goes on accepting.
  EXPECT_TRUE(runner.Handshake());
}

TEST(Server, FailedStartIsClosedAtOnceAndRemoved) {
  LogCapture log;
  ServerSettings settings;
  settings.uFreq = 50;
  ServerRunner runner(settings);
  ASSERT_TRUE(runner.Listening());
  auto peer = Peer::Connect(runner.Port());
  ASSERT_TRUE(peer && peer->Read(12) && peer->Send("RFB 003.003\n") && peer->Read(4));
  ::shutdown(peer->fd(), SHUT_WR);  // no ClientInit ever comes
  EXPECT_TRUE(peer->ClosedByServer());
  EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 0; }));
  EXPECT_EQ(log.Count("Started Client Thread!\n"), 0u);
}

// A connection that only records the passes that reach it.
class FakeSource : public FrameBuffer {
 public:
  bool Init(platform::HWND) override { return true; }

 protected:
  bool Refresh() override { return false; }
};

class FakeConnection : public VNCConnection {
 public:
  FakeConnection(std::string tagText, std::vector<std::string>* servedList)
      : VNCConnection(5, 1, "", "", std::make_unique<FakeSource>()),
        tag(std::move(tagText)),
        served(servedList) {
    active = 1;
  }
  bool Start(std::unique_ptr<ByteStream>) override { return true; }
  bool Close() override { return CloseOnce(); }
  int SendFBUpdate(FrameCache&) override {
    ++updates;
    if (served) served->push_back(tag);
    return 0;
  }
  bool IsActive() override { return active.load() != 0; }
  bool HandleMessage(uint8_t&) override { return false; }
  std::atomic<int> updates{0};

 private:
  std::string tag;
  std::vector<std::string>* served;
};

TEST(Server, PassServesInListOrderAndRestartsAfterARemoval) {
  VNCServer server;  // not started: the pass is driven by hand
  std::vector<std::string> served;
  auto z = std::make_unique<FakeConnection>("Z", &served);
  auto y = std::make_unique<FakeConnection>("Y", &served);
  auto x = std::make_unique<FakeConnection>("X", &served);
  y->Close();
  server.AddClient(std::move(z));
  server.AddClient(std::move(y));
  server.AddClient(std::move(x));  // newest first: X, Y, Z
  server.UpdateClients();
  EXPECT_EQ(served, (std::vector<std::string>{"X", "X", "Z"}));
  EXPECT_EQ(server.ClientCount(), 2u);
}

TEST(Server, RemoveClientOfAnUnknownConnectionChangesNothing) {
  VNCServer server;
  server.AddClient(std::make_unique<FakeConnection>("A", nullptr));
  FakeConnection stranger("B", nullptr);
  EXPECT_FALSE(server.RemoveClient(&stranger));
  EXPECT_EQ(server.ClientCount(), 1u);
}

TEST(Server, StartStopStartServesViewersEachTime) {
  LogCapture log;
  VNCServer server;
  server.SetLimits(TestLimits());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(server.Start(ServerSettings{}, nullptr));
    ASSERT_TRUE(Eventually([&] { return server.IsListening(); }));
    // Refused while running: no second set of threads.
    EXPECT_FALSE(server.Start(ServerSettings{}, nullptr));
    auto peer = Peer::Connect(server.ListenPort());
    ASSERT_TRUE(peer && peer->Read(12) && peer->Send("RFB 003.003\n") && peer->Read(4) &&
                peer->Send(Bytes{1}) && peer->Read(24));
    EXPECT_TRUE(Eventually([&] { return server.ClientCount() == 1; }));
    EXPECT_TRUE(server.Stop());
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(server.ClientCount(), 0u);
    EXPECT_TRUE(peer->ClosedByServer());
    EXPECT_EQ(platform::WSAStartupCount(), 0);
  }
  EXPECT_EQ(log.Count("# TSLN Server v1.2.1.0\n"), 2u);
}

TEST(Server, StartThatCannotCreateAThreadLeavesNothingRunning) {
  for (const int failing : {1, 2}) {  // the listening thread, the update thread
    SCOPED_TRACE("creation " + std::to_string(failing) + " fails");
    VNCServer server;
    server.SetLimits(TestLimits());
    platform::threadFaults().threadCreateFailsAt = failing;
    EXPECT_FALSE(server.Start(ServerSettings{}, nullptr));
    platform::ResetFaults();
    EXPECT_FALSE(server.IsRunning());
    EXPECT_FALSE(server.IsListening());
    // The listening thread, if it ran, has been joined and has cleaned up.
    EXPECT_EQ(platform::WSAStartupCount(), 0);
    // Nothing is left that would refuse the next Start.
    ASSERT_TRUE(server.Start(ServerSettings{}, nullptr));
    EXPECT_TRUE(Eventually([&] { return server.IsListening(); }));
    server.Stop();
  }
}

TEST(Server, StartEmptiesTheList) {
  VNCServer server;
  server.SetLimits(TestLimits());
  server.AddClient(std::make_unique<FakeConnection>("stale", nullptr));
  ASSERT_EQ(server.ClientCount(), 1u);
  ASSERT_TRUE(server.Start(ServerSettings{}, nullptr));
  EXPECT_EQ(server.ClientCount(), 0u);
  server.Stop();
}

TEST(Server, HostAddressesAreCutToTheBuffer) {
  std::array<char, 1024> whole{};
  GetHostAddresses(whole);
  const std::string full = whole.data();
  ASSERT_FALSE(full.empty());
  // Every size gives the longest prefix that fits with its terminator.
  for (size_t size = 1; size <= full.size() + 2; ++size) {
    std::vector<char> buffer(size, 'x');
    GetHostAddresses(buffer);
    EXPECT_EQ(std::string(buffer.data()), full.substr(0, std::min(full.size(), size - 1)))
        << "size " << size;
  }
  std::array<char, 1> none{'x'};
  GetHostAddresses(std::span<char>(none.data(), 0));
  EXPECT_EQ(none[0], 'x');
  // The failure texts are cut the same way.
  platform::socketFaults().hostName = true;
  std::array<char, 5> small{};
  GetHostAddresses(small);
  EXPECT_EQ(std::string(small.data()), "Host");
  platform::socketFaults().hostName = false;
  platform::socketFaults().hostLookup = true;
  GetHostAddresses(small);
  EXPECT_EQ(std::string(small.data()), "IP a");
  platform::ResetFaults();
}

TEST(Server, PassPauseFollowsUFreqAndPacesZero) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  ServerLimits limits;
  limits.fastPassPause = 10ms;
  limits.idlePassPause = 160ms;
  limits.idlePassFactor = 49;
  struct Case {
    int32_t uFreq;
    bool sent;
    microseconds passTime;
    milliseconds pause;
  };
  const Case cases[] = {
      // A positive period is the setting, whatever the pass did.
      {300, false, 20us, 300ms},
      {300, true, 50'000us, 300ms},
      {1, false, 5'000us, 1ms},
      {10'000, true, 20us, 10'000ms},
      // uFreq 0: the fast pause after a change, however long the pass took.
      {0, true, 20us, 10ms},
      {0, true, 50'000us, 10ms},
      // Nothing changed: 49 times the pass, within the fast and idle pauses.
      {0, false, 0us, 10ms},
      {0, false, 20us, 10ms},   // a small screen: 1 ms, the fast pause
      {0, false, 1'000us, 49ms},
      {0, false, 1'700us, 84ms},  // a large screen's grab: 83.3 ms, rounded up
      {0, false, 5'000us, 160ms},
      // A negative period counts as 0.
      {-5, false, 1'000us, 49ms},
      {-5, true, 1'000us, 10ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PassPause(c.uFreq, c.sent, c.passTime, limits), c.pause)
        << c.uFreq << ", sent " << c.sent << ", pass of " << c.passTime.count() << " us";
  }
}

// A connection whose every pass sends an update (encoded through the pass's
// cache, as a real one does when its screen changed), or none; each of its
// grabs takes `grabTime`, as a large screen's does.
class PacedConnection : public FakeConnection {
 public:
  PacedConnection(bool changingScreen, std::chrono::microseconds grab)
      : FakeConnection("paced", nullptr), changing(changingScreen), grabTime(grab),
        frame(16 * 16) {}
  int SendFBUpdate(FrameCache& frames) override {
    FakeConnection::SendFBUpdate(frames);
    if (grabTime.count() > 0) ::usleep(static_cast<useconds_t>(grabTime.count()));
    if (changing) {
      frame[0] = static_cast<uint16_t>(frame[0] + 1);
      return frames.Encode(frame, 16, 16, kDefaultPixelFormat, 0) ? 1 : 0;
    }
    return 0;
  }

 private:
  bool changing;
  std::chrono::microseconds grabTime;
  std::vector<uint16_t> frame;
};

// Passes that reach a connection over `window`, with uFreq `uFreq`.
int PassesOver(int32_t uFreq, const ServerLimits& limits, bool changing,
               std::chrono::microseconds grabTime, std::chrono::milliseconds window) {
  ServerSettings settings;
  settings.uFreq = uFreq;
  ServerRunner runner(settings, 240, 320, limits);
  if (!runner.Listening()) return -1;
  auto owned = std::make_unique<PacedConnection>(changing, grabTime);
  PacedConnection* connection = owned.get();
  runner.Server().AddClient(std::move(owned));
  ::usleep(static_cast<useconds_t>(window.count()) * 1000);
  return connection->updates.load();
}

TEST(Server, UFreqZeroPassesAreBoundedByTheFastPause) {
  // Formerly back to back: thousands of passes a second for an unchanged
  // screen. Now never more than one per fast pause, however the machine runs.
  const ServerLimits limits = TestLimits();
  constexpr auto kWindow = 2s;
  const int bound = static_cast<int>(kWindow / limits.fastPassPause) + 10;
  for (const bool changing : {false, true}) {
    SCOPED_TRACE(changing ? "changing screen" : "unchanged screen");
    const int passes = PassesOver(0, limits, changing, 0us, kWindow);
    EXPECT_GE(passes, 2);
    EXPECT_LE(passes, bound);
  }
}

TEST(Server, UFreqZeroLooksAtAnUnchangedScreenLessOftenTheLongerItsGrabTakes) {
  // Paces far apart, so that a loaded machine cannot blur them: 1 ms after
  // a change, up to 1 s while nothing changes. A grab of 4 ms is followed by
  // at least 196 ms while nothing changes: ten passes in 2 s at most.
  ServerLimits limits = TestLimits();
  limits.fastPassPause = 1ms;
  limits.idlePassPause = 1000ms;
  constexpr auto kWindow = 2s;
  const int idle = PassesOver(0, limits, false, 4'000us, kWindow);
  EXPECT_GE(idle, 2);
  EXPECT_LE(idle, 12);
  // A change in every pass keeps the fast pause.
  EXPECT_GE(PassesOver(0, limits, true, 4'000us, kWindow), 25);
}

TEST(Server, ALongPeriodRunsTheFirstPassThenWaits) {
  ServerSettings settings;
  settings.uFreq = 10'000;
  ServerRunner runner(settings);
  ASSERT_TRUE(runner.Listening());
  auto owned = std::make_unique<FakeConnection>("A", nullptr);
  FakeConnection* fake = owned.get();
  runner.Server().AddClient(std::move(owned));
  ::usleep(300'000);
  EXPECT_LE(fake->updates.load(), 1);
}

}  // namespace
}  // namespace quillora::test
