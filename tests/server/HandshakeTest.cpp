// Security, ClientInit and ServerInit as a viewer sees them on the wire.
#include <poll.h>

#include <gtest/gtest.h>

#include <span>

#include "TestSupport.h"
#include "platform/Faults.h"
#include "platform/winsock/SocketFaults.h"

namespace quillora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct AuthCase {
  std::string version;
  bool rightResponse;
  bool split = false;  // the response comes as 8 + 8 bytes
};

class VncAuthentication : public ::testing::TestWithParam<AuthCase> {};

TEST_P(VncAuthentication, AcceptsTheRightResponseAndClosesOnAWrongOne) {
  ServerSettings settings;
  settings.security = 2;
  settings.password = "secret";
  settings.sName = "Pad";
  ServerRunner runner(settings);
  ASSERT_TRUE(runner.Listening());
  auto peer = Peer::Connect(runner.Port());
  ASSERT_TRUE(peer && peer->Read(12) && peer->Send(GetParam().version));
  EXPECT_EQ(peer->Read(4), (Bytes{0, 0, 0, 2}));
  auto challenge = peer->Read(16);
  ASSERT_TRUE(challenge);
  const Bytes response =
      VncAuthResponse(*challenge, GetParam().rightResponse ? "secret" : "Secret");
  if (GetParam().split) {
    // TCP keeps no message boundaries: the server must wait for the rest.
    ASSERT_TRUE(peer->Send(Bytes(response.begin(), response.begin() + 8)));
    ::usleep(100'000);
    ASSERT_TRUE(peer->Send(Bytes(response.begin() + 8, response.end())));
  } else {
    ASSERT_TRUE(peer->Send(response));
  }
  if (GetParam().rightResponse) {
    EXPECT_EQ(peer->Read(4), (Bytes{0, 0, 0, 0}));
    ASSERT_TRUE(peer->Send(Bytes{1}));
    const auto header = peer->Read(24 + 3);
    ASSERT_TRUE(header);
    EXPECT_EQ(Bytes(header->end() - 3, header->end()), ToBytes("Pad"));
  } else {
    EXPECT_EQ(peer->Read(4), (Bytes{0, 0, 0, 1}));
    // Closed, and no ServerInit ever follows.
    EXPECT_TRUE(peer->ClosedByServer());
    EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 0; }));
  }
}

INSTANTIATE_TEST_SUITE_P(BothClasses, VncAuthentication,
                         ::testing::Values(AuthCase{"RFB 003.003\n", true},
                                           AuthCase{"RFB 003.003\n", false},
                                           AuthCase{"RFB 003.004\n", true},
                                           AuthCase{"RFB 003.004\n", false},
                                           AuthCase{"RFB 003.003\n", true, true},
                                           AuthCase{"RFB 003.004\n", true, true}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.version[10] == '4' ? "v3_6" : "v3_3") +
                                  (param_info.param.rightResponse ? "_right" : "_wrong") +
                                  (param_info.param.split ? "_split" : "");
                         });

// Only 1 is None; any other number (a damaged or hand-edited setting) asks
// for VNC Authentication, and the password decides.
TEST(Handshake, AnyOtherSecurityValueAsksForVncAuthentication) {
  for (const int32_t security : {0, 3, 7, -1}) {
    for (const std::string version : {"RFB 003.003\n", "RFB 003.004\n"}) {
      SCOPED_TRACE(std::to_string(security) + " to " + version.substr(0, 11));
      ServerSettings settings;
      settings.security = security;
      settings.password = "secret";
      ServerRunner runner(settings);
      ASSERT_TRUE(runner.Listening());
      auto peer = Peer::Connect(runner.Port());
      ASSERT_TRUE(peer && peer->Read(12) && peer->Send(version));
      EXPECT_EQ(peer->Read(4), (Bytes{0, 0, 0, 2}));
      const auto challenge = peer->Read(16);
      ASSERT_TRUE(challenge);
      // The empty password's answer, which a server asking nothing would take.
      const Bytes response = VncAuthResponse(*challenge, "");
      ASSERT_TRUE(peer->Send(response));
      EXPECT_EQ(peer->Read(4), (Bytes{0, 0, 0, 1}));
      EXPECT_TRUE(peer->ClosedByServer());
      EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 0; }));
    }
  }
}

// Each step waits for its own deadline: ClientInit the short handshake
// one, the password response the long one.
TEST(Handshake, AStepThatNeverCompletesEndsAtItsDeadline) {
  struct Case {
    std::string version;
    int32_t security;
    std::chrono::milliseconds atLeast, below;
  };
  ServerLimits limits = TestLimits();
  limits.connection.handshakeDeadline = 400ms;
  limits.connection.passwordDeadline = 2s;
  const Case cases[] = {
      {"RFB 003.003\n", 1, 300ms, 1800ms},
      {"RFB 003.004\n", 1, 300ms, 1800ms},
      {"RFB 003.003\n", 2, 1900ms, 10s},
      {"RFB 003.004\n", 2, 1900ms, 10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version.substr(0, 11) + " security " + std::to_string(c.security));
    ServerSettings settings;
    settings.security = c.security;
    ServerRunner runner(settings, 240, 320, limits);
    ASSERT_TRUE(runner.Listening());
    auto peer = Peer::Connect(runner.Port());
    ASSERT_TRUE(peer && peer->Read(12) && peer->Send(c.version) &&
                peer->Read(c.security == 2 ? 4 + 16 : 4));
    const auto start = Clock::now();
    // Only the end of the stream (a refusal word may come before it).
    EXPECT_TRUE(peer->ClosedByServer(20s));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, c.atLeast);
    EXPECT_LT(waited, c.below);
    EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 0; }));
  }
}

TEST(Handshake, APasswordResponseTrickledByteByByteEndsAtTheDeadline) {
  // A byte every 250 ms would restart a per-receive time-out each time: the
  // response would be whole after 4 s. The deadline ends the step after 1 s.
  ServerSettings settings;
  settings.security = 2;
  settings.password = "secret";
  ServerLimits limits = TestLimits();
  limits.connection.passwordDeadline = 1s;
  for (const std::string version : {"RFB 003.003\n", "RFB 003.004\n"}) {
    SCOPED_TRACE(version.substr(0, 11));
    ServerRunner runner(settings, 240, 320, limits);
    ASSERT_TRUE(runner.Listening());
    auto peer = Peer::Connect(runner.Port());
    ASSERT_TRUE(peer && peer->Read(12) && peer->Send(version) && peer->Read(4));
    auto challenge = peer->Read(16);
    ASSERT_TRUE(challenge);
    const Bytes response = VncAuthResponse(*challenge, "secret");
    const auto start = Clock::now();
    bool ended = false;
    for (const uint8_t byte : response) {
      if (!peer->Send(Bytes{byte})) break;
      // Readable: a result word has come or the stream has ended.
      pollfd pfd{peer->fd(), POLLIN, 0};
      if (::poll(&pfd, 1, 250) > 0) {
        ended = true;
        break;
      }
    }
    EXPECT_TRUE(ended);
    EXPECT_LT(Clock::now() - start, 3500ms);
    // Never accepted: the refusal word or nothing, then the end of the stream.
    const auto word = peer->Read(4, 2s);
    if (word) {
      EXPECT_EQ(*word, (Bytes{0, 0, 0, 1}));
    }
    EXPECT_TRUE(peer->ClosedByServer());
  }
}

TEST(Handshake, AnUnusablePasswordRefusesEveryResponse) {
  // The stored password could not be unprotected, so the record holds none;
  // the answer for the empty password (or any other) must not get in.
  ServerSettings settings;
  settings.security = 2;
  settings.password = "";
  settings.passwordUnusable = true;
  ServerRunner runner(settings);
  ASSERT_TRUE(runner.Listening());
  for (const std::string version : {"RFB 003.003\n", "RFB 003.004\n"}) {
    SCOPED_TRACE(version.substr(0, 11));
    auto peer = Peer::Connect(runner.Port());
    ASSERT_TRUE(peer && peer->Read(12) && peer->Send(version));
    EXPECT_EQ(peer->Read(4), (Bytes{0, 0, 0, 2}));
    auto challenge = peer->Read(16);
    ASSERT_TRUE(challenge);
    const Bytes response = VncAuthResponse(*challenge, "");
    ASSERT_TRUE(peer->Send(response));
    EXPECT_EQ(peer->Read(4), (Bytes{0, 0, 0, 1}));
    EXPECT_TRUE(peer->ClosedByServer());
  }
}

TEST(Handshake, TwoViewersGetDifferentChallenges) {
  ServerSettings settings;
  settings.security = 2;
  ServerRunner runner(settings);
  ASSERT_TRUE(runner.Listening());
  std::vector<Bytes> challenges;
  for (int i = 0; i < 2; ++i) {
    auto peer = Peer::Connect(runner.Port());
    ASSERT_TRUE(peer && peer->Read(12) && peer->Send("RFB 003.003\n") && peer->Read(4));
    auto challenge = peer->Read(16);
    ASSERT_TRUE(challenge);
    challenges.push_back(*challenge);
  }
  EXPECT_NE(challenges[0], challenges[1]);
}

TEST(Handshake, SecurityNoneWaitsForClientInit) {
  ServerRunner runner;
  ASSERT_TRUE(runner.Listening());
  auto peer = Peer::Connect(runner.Port());
  ASSERT_TRUE(peer && peer->Read(12) && peer->Send("RFB 003.003\n"));
  EXPECT_EQ(peer->Read(4), (Bytes{0, 0, 0, 1}));
  EXPECT_TRUE(peer->Silent(std::chrono::milliseconds(200)));
  ASSERT_TRUE(peer->Send(Bytes{0}));
  EXPECT_TRUE(peer->Read(24));
}

TEST(Handshake, ServerInitCarriesSizeDefaultFormatAndName) {
  struct Case {
    std::string version;
    std::string name;
  };
  for (const Case& c : {Case{"RFB 003.003\n", "Smartphone"}, Case{"RFB 003.004\n", ""}}) {
    ServerSettings settings;
    settings.sName = c.name;
    ServerRunner runner(settings);
    ASSERT_TRUE(runner.Listening());
    Bytes serverInit;
    auto peer = runner.Handshake(c.version, &serverInit);
    ASSERT_TRUE(peer);
    Bytes expected{0x00, 0xF0, 0x01, 0x40, 0x10, 0x0F, 0x00, 0x01, 0x00, 0x1F, 0x00, 0x1F,
                   0x00, 0x1F, 0x0B, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                   static_cast<uint8_t>(c.name.size())};
    const Bytes name = ToBytes(c.name);
    expected.insert(expected.end(), name.begin(), name.end());
    EXPECT_EQ(serverInit, expected) << c.version;
  }
}

TEST(Handshake, ClientInitSharedFlagIsKeptAndOthersStayConnected) {
  ServerRunner runner;
  ASSERT_TRUE(runner.Listening());
  auto first = runner.Handshake();
  ASSERT_TRUE(first);
  // The first viewer has its ServerInit before its connection joins the list: wait for its
  // place, or a slow setup thread could join after the second.
  ASSERT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 1; }));
  auto peer = Peer::Connect(runner.Port());
  ASSERT_TRUE(peer && peer->Read(12) && peer->Send("RFB 003.003\n") && peer->Read(4));
  ASSERT_TRUE(peer->Send(Bytes{0}));  // not shared
  ASSERT_TRUE(peer->Read(24));
  ASSERT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 2; }));
  std::vector<int> flags;
  int active = 0;
  runner.Server().ForEachClient([&](VNCConnection& c) {
    active += c.IsActive();
    flags.push_back(c.SharedFlag());
  });
  EXPECT_EQ(active, 2);
  EXPECT_EQ(flags, (std::vector<int>{0, 1}));  // newest first
}

}  // namespace
}  // namespace quillora::test

namespace quillora::test {
namespace {

// The server's sends of a VNC Authentication handshake, in order: the
// version, the security type, the challenge, the result word, ServerInit's
// header and its name.
enum HandshakeSend { kVersion = 1, kSecurityType, kChallenge, kResult, kServerInit, kName };

struct SendFailureCase {
  const char* name;
  std::string version;
  HandshakeSend failing;
  const char* step;  // as the record names it
};

void PrintTo(const SendFailureCase& c, std::ostream* out) { *out << c.name; }

class HandshakeSendFailure : public ::testing::TestWithParam<SendFailureCase> {};

TEST_P(HandshakeSendFailure, ClosesAtOnceWithItsRecord) {
  const SendFailureCase& c = GetParam();
  LogCapture log;
  ServerSettings settings;
  settings.security = 2;
  settings.password = "secret";
  settings.sName = "Pad";
  ServerLimits limits = TestLimits();
  // Long enough that only closing at once ends the stream within the test.
  limits.connection.handshakeDeadline = 60s;
  limits.connection.passwordDeadline = 60s;
  ServerRunner runner(settings, 240, 320, limits);
  ASSERT_TRUE(runner.Listening());
  platform::socketFaults().sendFailsAt = c.failing;
  auto peer = Peer::Connect(runner.Port());
  ASSERT_TRUE(peer && peer->Send(c.version));
  // Everything before the failing send arrives whole, then the stream ends.
  if (c.failing > kVersion) {
    ASSERT_TRUE(peer->Read(12));
  }
  if (c.failing > kSecurityType) {
    ASSERT_EQ(peer->Read(4), (Bytes{0, 0, 0, 2}));
  }
  if (c.failing > kChallenge) {
    auto challenge = peer->Read(16);
    ASSERT_TRUE(challenge);
    const Bytes response = VncAuthResponse(*challenge, "secret");
    ASSERT_TRUE(peer->Send(response));
  }
  if (c.failing > kResult) {
    ASSERT_EQ(peer->Read(4), (Bytes{0, 0, 0, 0}));
    ASSERT_TRUE(peer->Send(Bytes{1}));
  }
  if (c.failing > kServerInit) {
    ASSERT_TRUE(peer->Read(24));
  }
  const auto start = Clock::now();
  EXPECT_TRUE(peer->ClosedByServer(20s));
  EXPECT_LT(Clock::now() - start, 15s);  // not at a deadline of 60 s
  EXPECT_EQ(platform::socketFaults().sendFailsAt.load(), 0);
  platform::ResetFaults();
  EXPECT_TRUE(log.WaitFor(std::string("#VNC -> Handshake send failed (") + c.step +
                          "), connection closed\n"));
  EXPECT_EQ(log.Count("#VNC -> Handshake send failed"), 1u);
  EXPECT_EQ(log.Count("Started Client Thread!\n"), 0u);
  EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 0; }));
  // The next viewer is served as ever.
  EXPECT_TRUE(runner.Server().IsRunning());
}

INSTANTIATE_TEST_SUITE_P(
    BothClasses, HandshakeSendFailure,
    ::testing::Values(SendFailureCase{"Version", "RFB 003.003\n", kVersion, "version"},
                      SendFailureCase{"SecurityType_v3_3", "RFB 003.003\n", kSecurityType, "security type"},
                      SendFailureCase{"SecurityType_v3_6", "RFB 003.004\n", kSecurityType, "security type"},
                      SendFailureCase{"Challenge_v3_3", "RFB 003.003\n", kChallenge, "challenge"},
                      SendFailureCase{"Challenge_v3_6", "RFB 003.004\n", kChallenge, "challenge"},
                      SendFailureCase{"Result_v3_3", "RFB 003.003\n", kResult, "security result"},
                      SendFailureCase{"Result_v3_6", "RFB 003.004\n", kResult, "security result"},
                      SendFailureCase{"ServerInit_v3_3", "RFB 003.003\n", kServerInit, "ServerInit"},
                      SendFailureCase{"ServerInit_v3_6", "RFB 003.004\n", kServerInit, "ServerInit"},
                      SendFailureCase{"Name_v3_3", "RFB 003.003\n", kName, "ServerInit"},
                      SendFailureCase{"Name_v3_6", "RFB 003.004\n", kName, "ServerInit"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quillora::test
