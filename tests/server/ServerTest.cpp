// The server object: listening, version exchange, life cycle and Stop.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TestSupport.h"
#include "platform/Faults.h"
#include "platform/ui/MessageBox.h"
#include "platform/winsock/Winsock.h"
#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"
#include "platform/text/Text.h"
#include "server/SetupConnection.h"

namespace quillora::test {
namespace {

size_t BoxesWith(const std::wstring& text) {
  size_t n = 0;
  for (const auto& box : platform::RecordedMessageBoxes()) {
    if (box.text == text && box.caption == L"Tessaline" && !box.hadOwner) ++n;
  }
  return n;
}

TEST(Server, ListensOn5900PlusDisplayAndLogsVersionAndAddresses) {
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
  VNCServer server;
  ServerSettings settings;
  settings.display = 0;
  server.Start(settings, nullptr);
  ASSERT_TRUE(Eventually([&] { return server.IsListening(); }));
  EXPECT_TRUE(Peer::Connect(5900));
  server.Stop();
}

TEST(Server, PortInUseShowsCouldNotBindOnceAndNothingMore) {
  platform::ClearRecordedMessageBoxes();
  const int32_t display = FreeDisplay();
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(kBasePort + display));
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);

  VNCServer server;
  ServerSettings settings;
  settings.display = display;
  server.Start(settings, nullptr);
  ASSERT_TRUE(Eventually([] { return BoxesWith(L"Could not bind socket") == 1; }));
  server.Stop();
  ::close(blocker);
  EXPECT_EQ(platform::RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(platform::WSAStartupCount(), 0);
}

TEST(Server, SocketLayerFailuresShowTheirMessage) {
  struct Case {
    std::atomic<bool> platform::Faults::*fault;
    const wchar_t* text;
  };
  const Case cases[] = {
      {&platform::Faults::wsaStartup, L"Could not initialize sockets"},
      {&platform::Faults::socketCreate, L"Could not create socket"},
      {&platform::Faults::hostName, L"Could not get host name"},
      {&platform::Faults::hostLookup, L"Could not get host information"},
      {&platform::Faults::wsaCleanup, L"Could not cleanup sockets"},
  };
  for (const Case& c : cases) {
    platform::ClearRecordedMessageBoxes();
    platform::faults().*c.fault = true;
    VNCServer server;
    ServerSettings settings;
    settings.display = FreeDisplay();
    server.Start(settings, nullptr);
    if (c.fault == &platform::Faults::wsaCleanup) {
      ASSERT_TRUE(Eventually([&] { return server.IsListening(); }));
    }
    const bool shown = Eventually([&] { return BoxesWith(c.text) == 1; }, std::chrono::seconds(2)) ||
                       (server.Stop(), BoxesWith(c.text) == 1);
    server.Stop();
    platform::faults().Reset();
    EXPECT_TRUE(shown) << platform::WideToUtf8(c.text);
    EXPECT_EQ(platform::RecordedMessageBoxes().size(), 1u) << platform::WideToUtf8(c.text);
  }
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
  auto ultra = runner.Handshake("RFB 003.004\n");
  auto plain = runner.Handshake("RFB 003.008\n");
  ASSERT_TRUE(ultra && plain);
  ASSERT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 2; }));
  std::vector<std::string> kinds;
  runner.Server().ForEachClient([&](VNCConnection& c) {
    kinds.push_back(dynamic_cast<VNCv3_6*>(&c) ? "3.6" : dynamic_cast<VNCv3_3*>(&c) ? "3.3" : "?");
  });
  EXPECT_EQ(kinds, (std::vector<std::string>{"3.3", "3.6"}));  // newest first
}

TEST(Server, SplitVersionIsJudgedOnTheServersOwnSix) {
  LogCapture log;
  ServerRunner runner;
  ASSERT_TRUE(runner.Listening());
  auto peer = Peer::Connect(runner.Port());
  ASSERT_TRUE(peer && peer->Read(12));
  ASSERT_TRUE(peer->Send("RFB 003"));
  ASSERT_TRUE(log.WaitFor("#31: Client Version:RFB 003.006\n"));
  EXPECT_EQ(log.Count("#36: Use protocol"), 0u);
  EXPECT_EQ(log.Count("#38: Use protocol"), 0u);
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

TEST(Server, StopEndsEverythingAndSetsUpNoViewerFromTheBacklog) {
  LogCapture log;
  ServerRunner runner;
  ASSERT_TRUE(runner.Listening());
  auto a = runner.Handshake();
  auto b = runner.Handshake("RFB 003.004\n");
  ASSERT_TRUE(a && b);
  // One viewer held in setup (it never answers the version) and one more in the backlog.
  auto held = Peer::Connect(runner.Port());
  ASSERT_TRUE(held && held->Read(12));
  auto waiting = Peer::Connect(runner.Port());
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 2; }));

  const auto before = std::chrono::steady_clock::now();
  runner.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  EXPECT_EQ(runner.Server().ClientCount(), 0u);
  EXPECT_FALSE(runner.Server().IsListening());
  EXPECT_TRUE(a->ClosedByServer());
  EXPECT_TRUE(b->ClosedByServer());
  EXPECT_TRUE(held->ClosedByServer());
  // The viewer in the backlog never got the server's version.
  EXPECT_FALSE(waiting->Read(12, std::chrono::milliseconds(300)));
  EXPECT_EQ(log.Count("#31: Client Version:"), 3u);
  EXPECT_EQ(platform::WSAStartupCount(), 0);
}

TEST(Server, SilentViewerInSetupIsDroppedAfterTheTimeLimit) {
  LogCapture log;
  ServerRunner runner;
  ASSERT_TRUE(runner.Listening());
  auto silent = Peer::Connect(runner.Port());
  ASSERT_TRUE(silent && silent->Read(12) && silent->Send("RFB 003.003\n") && silent->Read(4));
  // Security None: the server now waits for ClientInit, which never comes.
  auto next = Peer::Connect(runner.Port());
  ASSERT_TRUE(next);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent->ClosedByServer(std::chrono::seconds(90)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(55));
  // The viewer behind it is taken as soon as the silent one is gone.
  EXPECT_TRUE(next->Read(12, std::chrono::seconds(10)));
}

TEST(Server, NoCaptureMethodRefusesTheViewerWithoutAConnection) {
  LogCapture log;
  platform::faults().escape = true;
  ServerRunner runner;
  ASSERT_TRUE(runner.Listening());
  auto peer = Peer::Connect(runner.Port());
  ASSERT_TRUE(peer);
  EXPECT_TRUE(peer->ClosedByServer());
  EXPECT_EQ(runner.Server().ClientCount(), 0u);
  EXPECT_EQ(log.Count("#FB RawFrameBuffer not supported!\n"), 1u);
  EXPECT_EQ(log.Count("#31: Client Version:"), 0u);
  platform::faults().Reset();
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
  bool Start(platform::SOCKET) override { return true; }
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

TEST(Server, UFreqZeroRunsPassesBackToBack) {
  auto passesWith = [](int32_t uFreq, auto&& check) {
    ServerSettings settings;
    settings.uFreq = uFreq;
    ServerRunner runner(settings);
    ASSERT_TRUE(runner.Listening());
    auto owned = std::make_unique<FakeConnection>("A", nullptr);
    FakeConnection* fake = owned.get();
    runner.Server().AddClient(std::move(owned));
    check(*fake);
  };
  // No pause: hundreds of passes arrive long before a second period could.
  passesWith(0, [](FakeConnection& fake) {
    EXPECT_TRUE(Eventually([&] { return fake.updates >= 500; }, std::chrono::seconds(20)));
  });
  // A long period: the first pass, then nothing for a while.
  passesWith(10'000, [](FakeConnection& fake) {
    ::usleep(300'000);
    EXPECT_LE(fake.updates.load(), 1);
  });
}

}  // namespace
}  // namespace quillora::test
