// Security, ClientInit and ServerInit as a viewer sees them on the wire.
#include <gtest/gtest.h>

#include <array>
#include <span>

#include "TestSupport.h"
#include "auth/VncAuth.h"

namespace quillora::test {
namespace {

struct AuthCase {
  std::string version;
  bool rightResponse;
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
  std::array<uint8_t, 16> response;
  std::copy(challenge->begin(), challenge->end(), response.begin());
  VncAuthEncrypt(response, GetParam().rightResponse ? "secret" : "Secret");
  ASSERT_TRUE(peer->Send(Bytes(response.begin(), response.end())));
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
                                           AuthCase{"RFB 003.004\n", false}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.version[10] == '4' ? "v3_6" : "v3_3") +
                                  (param_info.param.rightResponse ? "_right" : "_wrong");
                         });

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
