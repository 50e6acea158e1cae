// Setup places under a hostile mix: silent peers and peers parked at the
// password prompt, from many addresses each at its share, renewed as they
// are dropped, beside a connected viewer that never reads. A viewer from an
// address of its own is still set up, and its updates keep coming.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/kernel/DebugOutput.h"

namespace quillora::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "secret";

// Answers the challenge in `peer`'s stream with the right password.
bool Authenticate(Peer& peer) {
  auto challenge = peer.Read(16);
  if (!challenge) return false;
  const Bytes response = VncAuthResponse(*challenge, kPassword);
  return peer.Send(response) && peer.Read(4) == Bytes{0, 0, 0, 0};
}

// ClientInit, then ServerInit with its name.
bool ServerInit(Peer& peer) {
  if (!peer.Send(Bytes{1})) return false;
  const auto header = peer.Read(24);
  if (!header) return false;
  const size_t nameLength = size_t{(*header)[22]} << 8 | (*header)[23];
  return nameLength == 0 || peer.Read(nameLength);
}

// Version, security type and the right password, ClientInit, ServerInit.
bool FullHandshake(Peer& peer) {
  return peer.Read(12) && peer.Send("RFB 003.003\n") && peer.Read(4) == Bytes{0, 0, 0, 2} &&
         Authenticate(peer) && ServerInit(peer);
}

// The server has ended the stream (nothing is waiting to be read otherwise:
// each hostile peer has read all it was sent).
bool Ended(const Peer& peer) {
  pollfd pfd{peer.fd(), POLLIN | POLLRDHUP, 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  char byte;
  return ::recv(peer.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

struct Hostile {
  std::string address;
  bool parked;   // at the password prompt; else silent after the version
  int order;     // when it was set up: lower waited longer
  std::optional<Peer> peer;
};

// Connects `h` and takes it to its waiting state; false when the server
// closed it at once.
bool Arrive(Hostile& h, uint16_t port, int order) {
  h.order = order;
  h.peer = Peer::ConnectFrom(h.address.c_str(), port);
  if (!h.peer || !h.peer->Read(12)) return false;
  if (h.parked) return h.peer->Send("RFB 003.003\n") && h.peer->Read(4 + 16);
  return true;
}

struct Mix {
  const char* name;
  int silentAddresses;  // each holding maxSetupsPerAddress silent peers
  int parkedAddresses;  // each holding as many parked at the password prompt
  int renewals;         // drops renewed while the good viewer types its password
};

void PrintTo(const Mix& mix, std::ostream* out) { *out << mix.name; }

class HostileMix : public ::testing::TestWithParam<Mix> {};

TEST_P(HostileMix, AViewerFromItsOwnAddressIsSetUpAndServed) {
  const Mix& mix = GetParam();
  platform::SetDebugOutputLimits({1 << 20, 1ms});
  platform::ClearRecordedDebugOutput();
  LogCapture log;
  ServerSettings settings;
  settings.security = 2;
  settings.password = kPassword;
  settings.encoding = 0;
  ServerLimits limits = TestLimits();
  // The hostile peers would otherwise outlast nothing: they stay for the test.
  limits.connection.handshakeDeadline = 120s;
  limits.connection.passwordDeadline = 120s;
  ServerRunner runner(settings, 240, 320, limits);
  ASSERT_TRUE(runner.Listening());
  const uint16_t port = runner.Port();
  Painter painter(runner.Device());

  // A connected viewer that asks for updates and never reads them.
  auto stuck = Peer::ConnectFrom("127.0.3.1", port);
  ASSERT_TRUE(stuck && FullHandshake(*stuck));
  ASSERT_TRUE(stuck->Send(Bytes{3, 0, 0, 0, 0, 0, 0, 240, 1, 64}));

  // The hostile mix, one after another so that the order of waiting is known.
  std::vector<Hostile> hostile;
  for (int a = 0; a < mix.silentAddresses + mix.parkedAddresses; ++a) {
    for (int i = 0; i < limits.maxSetupsPerAddress; ++i) {
      hostile.push_back({"127.0.1." + std::to_string(a + 1), a >= mix.silentAddresses, 0, {}});
    }
  }
  int order = 0;
  for (Hostile& h : hostile) ASSERT_TRUE(Arrive(h, port, order++)) << h.address;
  auto open = [&] {
    return static_cast<int>(std::count_if(hostile.begin(), hostile.end(),
                                           [](const Hostile& h) { return !Ended(*h.peer); }));
  };
  const int places = std::min<int>(limits.maxSetups, static_cast<int>(hostile.size()));
  ASSERT_TRUE(Eventually([&] { return open() == places; }));

  // Which setup makes room: the one that has waited longest from the address
  // holding the most places.
  auto expectedDrop = [&](const std::string& newcomer) {
    std::map<std::string, int> held{{newcomer, 1}};
    for (const Hostile& h : hostile) {
      if (!Ended(*h.peer)) ++held[h.address];
    }
    int most = 0;
    for (const auto& [address, n] : held) most = std::max(most, n);
    const Hostile* oldest = nullptr;
    for (const Hostile& h : hostile) {
      if (!Ended(*h.peer) && held[h.address] == most && (!oldest || h.order < oldest->order)) {
        oldest = &h;
      }
    }
    return oldest;
  };

  // The good viewer comes while every place is taken; it is served, and the
  // expected setup alone was ended for it.
  const Hostile* drop = expectedDrop("127.0.2.1");
  ASSERT_TRUE(drop);
  auto good = Peer::ConnectFrom("127.0.2.1", port);
  ASSERT_TRUE((good && good->Read(12) && good->Send("RFB 003.003\n") &&
               good->Read(4) == Bytes{0, 0, 0, 2}));
  EXPECT_TRUE(Eventually([&] { return Ended(*drop->peer); }));
  EXPECT_TRUE(Eventually([&] { return open() == places - 1; }));

  // While its user types the password, the attacker renews what was dropped
  // again and again: the good viewer, holding one place, is never the one
  // ended.
  for (int r = 0; r < mix.renewals; ++r) {
    auto ended = std::find_if(hostile.begin(), hostile.end(),
                              [](const Hostile& h) { return Ended(*h.peer); });
    ASSERT_NE(ended, hostile.end());
    ASSERT_TRUE(Arrive(*ended, port, order++)) << r;
    ASSERT_TRUE(Eventually([&] { return open() == places - 1; })) << r;
  }
  ASSERT_TRUE(Authenticate(*good));
  ASSERT_TRUE(ServerInit(*good));

  // Its updates come (whole Raw frames), the viewer that never reads
  // notwithstanding.
  ASSERT_TRUE(good->Send(Bytes{3, 0, 0, 0, 0, 0, 0, 240, 1, 64}));
  for (int i = 0; i < 3; ++i) {
    const auto header = good->Read(16, 20s);
    ASSERT_TRUE(header) << i;
    EXPECT_EQ((*header)[0], 0);
    ASSERT_TRUE(good->Read(240 * 320 * 2, 20s)) << i;
  }

  EXPECT_EQ(log.Count("#30: Too many viewers being set up, the longest waiting from the busiest "
                      "address closed\n"),
            hostile.size() - places + 1 + mix.renewals);
  EXPECT_EQ(log.Count("#30: Too many viewers being set up, connection closed\n"), 0u);
  // The audit trail names the good viewer and what was dropped.
  const auto lines = platform::RecordedDebugOutput();
  auto has = [&lines](const std::wstring& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&start](const std::wstring& l) { return l.starts_with(start); });
  };
  EXPECT_TRUE(has(L"Viewer 127.0.2.1:"));
  EXPECT_TRUE(has(L"Viewer 127.0.1.1 dropped during setup: every place taken, its address held "));
  platform::SetDebugOutputLimits({});
}

INSTANTIATE_TEST_SUITE_P(SetupPlaces, HostileMix,
                         ::testing::Values(Mix{"SilentAndParked", 10, 4, 40},
                                           Mix{"AllParked", 0, 14, 40},
                                           Mix{"AllSilent", 14, 0, 40},
                                           Mix{"FewAddresses", 3, 1, 20}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(SetupPlaces, WhileTooManySetupThreadsRunTheNewcomerWaitsForOneToEnd) {
  LogCapture log;
  ServerLimits limits = TestLimits();
  limits.connection.handshakeDeadline = 60s;
  limits.maxSetupThreads = 2;
  limits.setupThreadWait = 30s;
  ServerRunner runner({}, 240, 320, limits);
  ASSERT_TRUE(runner.Listening());
  auto first = Peer::ConnectFrom("127.0.1.1", runner.Port());
  auto second = Peer::ConnectFrom("127.0.1.2", runner.Port());
  ASSERT_TRUE(first && first->Read(12) && second && second->Read(12));
  // The third is accepted by the system but not set up while both run ...
  auto third = Peer::ConnectFrom("127.0.1.3", runner.Port());
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->Silent(300ms));
  // ... and is as soon as one of them ends.
  first->Close();
  EXPECT_TRUE(third->Read(12, 20s));
  EXPECT_EQ(log.Count("#30: Too many viewers being set up, connection closed\n"), 0u);

  // Past the wait, the newcomer is closed with the record.
  runner.Stop();
  limits.setupThreadWait = 200ms;
  ServerRunner quick(ServerSettings{}, 240, 320, limits);
  ASSERT_TRUE(quick.Listening());
  auto a = Peer::ConnectFrom("127.0.1.1", quick.Port());
  auto b = Peer::ConnectFrom("127.0.1.2", quick.Port());
  ASSERT_TRUE(a && a->Read(12) && b && b->Read(12));
  auto c = Peer::ConnectFrom("127.0.1.3", quick.Port());
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->ClosedByServer(20s));
  EXPECT_TRUE(log.WaitFor("#30: Too many viewers being set up, connection closed\n"));
}

}  // namespace
}  // namespace quillora::test
