// Password guessing slowed per address: the throttle's rules on a clock of
// the test's own, then a guessing client against a running server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/kernel/DebugOutput.h"
#include "server/GuessThrottle.h"

namespace quillora::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = GuessThrottle::Clock;

constexpr uint32_t kA = 0x0200007f;  // 127.0.0.2
constexpr uint32_t kB = 0x0300007f;  // 127.0.0.3

struct Step {
  enum Kind { kFail, kSucceed, kBefore } kind;
  milliseconds at;
  uint32_t address = kA;
  milliseconds wait{0};  // kBefore: the wait expected
  bool record = false;   // kBefore: whether this one is to be written down
};

struct ThrottleCase {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const ThrottleCase& c, std::ostream* out) { *out << c.name; }

std::vector<Step> Fails(int n, milliseconds from, milliseconds every, uint32_t address = kA) {
  std::vector<Step> steps;
  for (int i = 0; i < n; ++i) steps.push_back({Step::kFail, from + every * i, address});
  return steps;
}

std::vector<Step> Then(std::vector<Step> first, const std::vector<Step>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

class ThrottleTable : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(ThrottleTable, FollowsItsRules) {
  GuessThrottle throttle;  // the program's limits: 5 in a minute, 1 s doubling to 60 s
  const Clock::time_point start{};
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    switch (step.kind) {
      case Step::kFail: throttle.Failed(step.address, start + step.at); break;
      case Step::kSucceed: throttle.Succeeded(step.address); break;
      case Step::kBefore: {
        const auto wait = throttle.Before(step.address, start + step.at);
        EXPECT_EQ(wait.wait, step.wait) << "step " << i;
        EXPECT_EQ(wait.record, step.record) << "step " << i;
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Guesses, ThrottleTable,
    ::testing::Values(
        ThrottleCase{"FourFailuresAreFree",
                     Then(Fails(4, 0ms, 100ms), {{Step::kBefore, 1s, kA, 0ms}})},
        ThrottleCase{"TheFifthWithinAMinuteStartsTheWaits",
                     Then(Fails(5, 0ms, 10s), {{Step::kBefore, 41s, kA, 1s, true},
                                               {Step::kBefore, 42s, kA, 1s, false}})},
        ThrottleCase{"FiveSpreadOverMoreThanAMinuteAreFree",
                     Then(Fails(5, 0ms, 16s), {{Step::kBefore, 65s, kA, 0ms}})},
        ThrottleCase{"EachFurtherFailureDoublesTheWaitUpToAMinute",
                     Then(Fails(5, 0ms, 1ms),
                          Then(Fails(1, 1s, 0ms),
                               Then({{Step::kBefore, 2s, kA, 2s, true}},
                                    Then(Fails(10, 3s, 1s),
                                         {{Step::kBefore, 14s, kA, 60s, false}}))))},
        ThrottleCase{"ARightPasswordForgetsTheAddress",
                     Then(Fails(7, 0ms, 1ms), {{Step::kSucceed, 1s},
                                               {Step::kBefore, 1s, kA, 0ms},
                                               {Step::kFail, 2s},
                                               {Step::kBefore, 2s, kA, 0ms}})},
        ThrottleCase{"OtherAddressesAreNotSlowed",
                     Then(Fails(20, 0ms, 1ms), {{Step::kBefore, 1s, kB, 0ms},
                                                {Step::kBefore, 1s, kA, 60s, true}})},
        // A minute after its wait with no failure, the address is forgiven;
        // a guess each wait is not quiet.
        ThrottleCase{"QuietForAMinuteAfterTheWaitIsForgiven",
                     Then(Fails(5, 0ms, 1ms), {{Step::kBefore, 60s, kA, 1s, true},
                                               {Step::kBefore, 62s, kA, 0ms}})},
        ThrottleCase{"OneRecordPerAddressPerMinute",
                     Then(Fails(5, 0ms, 1ms), {{Step::kBefore, 1s, kA, 1s, true},
                                               {Step::kFail, 2s},
                                               {Step::kBefore, 30s, kA, 2s, false},
                                               {Step::kFail, 31s},
                                               {Step::kBefore, 61s, kA, 4s, true}})}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Guesses, TheTableOfAddressesIsBoundedAndTheOldestGoesFirst) {
  GuessThrottle throttle;
  GuessLimits limits;
  limits.maxAddresses = 3;
  throttle.SetLimits(limits);
  const Clock::time_point start{};
  // Address 1 fails first, so it is the oldest when a fourth comes.
  for (uint32_t address = 1; address <= 4; ++address) {
    for (int i = 0; i < 5; ++i) throttle.Failed(address, start + milliseconds(address * 10 + i));
    EXPECT_LE(throttle.Addresses(), 3u);
  }
  EXPECT_EQ(throttle.Before(1, start + 1s).wait, 0ms);
  for (uint32_t address = 2; address <= 4; ++address) {
    EXPECT_EQ(throttle.Before(address, start + 1s).wait, 1s) << address;
  }
}

// --- against a running server ----------------------------------------------

constexpr const char* kPassword = "secret";

// One connection that answers the challenge with `password`; the time from
// the security type to the challenge through `waited`. True when accepted.
struct Attempt {
  bool accepted = false;
  std::chrono::nanoseconds waited{};
};
std::optional<Attempt> Guess(uint16_t port, const char* from, const char* password) {
  auto peer = Peer::ConnectFrom(from, port);
  if (!peer || !peer->Read(12) || !peer->Send("RFB 003.003\n")) return std::nullopt;
  if (peer->Read(4) != Bytes{0, 0, 0, 2}) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  auto challenge = peer->Read(16, 60s);
  if (!challenge) return std::nullopt;
  Attempt attempt;
  attempt.waited = std::chrono::steady_clock::now() - start;
  const Bytes response = VncAuthResponse(*challenge, password);
  if (!peer->Send(response)) return std::nullopt;
  const auto result = peer->Read(4);
  if (!result) return std::nullopt;
  attempt.accepted = *result == Bytes{0, 0, 0, 0};
  return attempt;
}

TEST(Guesses, AGuessingAddressIsSlowedAndAnotherIsNot) {
  platform::SetDebugOutputLimits({1 << 20, 1ms});
  platform::ClearRecordedDebugOutput();
  LogCapture log;
  ServerSettings settings;
  settings.security = 2;
  settings.password = kPassword;
  ServerLimits limits = TestLimits();
  // Far longer than any handshake here takes, so the order of events shows.
  limits.guesses.firstWait = 8s;
  ServerRunner runner(settings, 240, 320, limits);
  ASSERT_TRUE(runner.Listening());
  const uint16_t port = runner.Port();

  for (int i = 0; i < 5; ++i) {
    const auto attempt = Guess(port, "127.0.0.2", "wrong");
    ASSERT_TRUE(attempt) << i;
    EXPECT_FALSE(attempt->accepted);
    EXPECT_LT(attempt->waited, 8s) << i;  // the first five are not slowed
  }
  // The sixth from that address waits before its challenge ...
  auto slowed = Peer::ConnectFrom("127.0.0.2", port);
  ASSERT_TRUE(slowed && slowed->Read(12) && slowed->Send("RFB 003.003\n"));
  EXPECT_EQ(slowed->Read(4), (Bytes{0, 0, 0, 2}));
  const auto slowedSince = std::chrono::steady_clock::now();
  // ... while another address is served in full meanwhile.
  const auto other = Guess(port, "127.0.0.3", kPassword);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->accepted);
  EXPECT_TRUE(slowed->Silent(0ms));
  // The challenge comes after the wait, the same 16 bytes as ever.
  const auto challenge = slowed->Read(16, 30s);
  ASSERT_TRUE(challenge);
  EXPECT_GE(std::chrono::steady_clock::now() - slowedSince, 7900ms);
  const Bytes response = VncAuthResponse(*challenge, kPassword);
  ASSERT_TRUE(slowed->Send(response));
  EXPECT_EQ(slowed->Read(4), (Bytes{0, 0, 0, 0}));
  // The right password has forgiven the address.
  const auto after = Guess(port, "127.0.0.2", "wrong");
  ASSERT_TRUE(after);
  EXPECT_LT(after->waited, 7s);

  EXPECT_EQ(log.Count("#32: Too many failed passwords from 127.0.0.2: 5 so far, its connections "
                      "wait 8000 ms before the challenge\n"),
            1u);
  const auto lines = platform::RecordedDebugOutput();
  auto count = [&lines](const std::wstring& start) {
    return std::count_if(lines.begin(), lines.end(),
                         [&start](const std::wstring& l) { return l.starts_with(start); });
  };
  EXPECT_EQ(count(L"Slowed down: failed passwords from 127.0.0.2: 5 so far"), 1);
  EXPECT_EQ(count(L"Viewer 127.0.0.2:"), 7 + 6);  // each connected, six refused
  EXPECT_EQ(count(L"Viewer 127.0.0.3:"), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::wstring& l) { return l.ends_with(L" refused: wrong password\n"); }),
            6);
  platform::SetDebugOutputLimits({});
}

TEST(Guesses, StopEndsAWaitBeforeTheChallenge) {
  ServerSettings settings;
  settings.security = 2;
  settings.password = kPassword;
  ServerLimits limits = TestLimits();
  limits.guesses.freeFailures = 1;
  limits.guesses.firstWait = 60s;
  ServerRunner runner(settings, 240, 320, limits);
  ASSERT_TRUE(runner.Listening());
  ASSERT_TRUE(Guess(runner.Port(), "127.0.0.2", "wrong"));
  auto slowed = Peer::ConnectFrom("127.0.0.2", runner.Port());
  ASSERT_TRUE(slowed && slowed->Read(12) && slowed->Send("RFB 003.003\n") && slowed->Read(4));
  ASSERT_TRUE(Eventually([&] { return runner.Server().SetupCount() == 1; }));
  const auto before = std::chrono::steady_clock::now();
  runner.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  EXPECT_TRUE(slowed->ClosedByServer());
}

}  // namespace
}  // namespace quillora::test
