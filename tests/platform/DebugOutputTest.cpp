// The kernel debug output's rate limit: a burst goes out whole, then lines
// are let through at the set pace, and what was dropped is told once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/DebugOutput.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = LineRateLimit::Clock;

struct RateCase {
  const char* name;
  int burst;
  std::chrono::milliseconds interval;
  // Offsets from the start at which lines come, and which of them pass.
  std::vector<std::chrono::milliseconds> at;
  std::vector<bool> passes;
  unsigned dropped;  // counted by the end
};

class RateTable : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateTable, LetsTheBurstThenThePaceThrough) {
  const RateCase& c = GetParam();
  const Clock::time_point start{};
  LineRateLimit limit({c.burst, c.interval}, start);
  ASSERT_EQ(c.at.size(), c.passes.size());
  for (size_t i = 0; i < c.at.size(); ++i) {
    EXPECT_EQ(limit.Take(start + c.at[i]), c.passes[i]) << "line " << i;
  }
  EXPECT_EQ(limit.TakeDropped(), c.dropped);
  EXPECT_EQ(limit.TakeDropped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    DebugOutput, RateTable,
    ::testing::Values(
        RateCase{"BurstThenDropped", 3, 100ms, {0ms, 0ms, 0ms, 0ms, 0ms},
                 {true, true, true, false, false}, 2},
        RateCase{"OneMoreEachInterval", 2, 100ms, {0ms, 0ms, 50ms, 100ms, 150ms, 199ms, 200ms},
                 {true, true, false, true, false, false, true}, 3},
        // A long quiet spell refills the bucket to the burst and no further.
        RateCase{"QuietRefillsToTheBurstOnly", 2, 100ms, {0ms, 0ms, 10s, 10s, 10s},
                 {true, true, true, true, false}, 1},
        // Time spent full earns nothing: the pace counts from the last line.
        RateCase{"FullBucketSavesNoTime", 1, 100ms, {0ms, 1000ms, 1050ms, 1100ms},
                 {true, true, false, true}, 1},
        RateCase{"ZeroBurstStillLetsOneThrough", 0, 100ms, {0ms, 0ms}, {true, false}, 1}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(DebugOutput, AFloodIsCutAndTheDroppedLinesAreToldWithTheNextLine) {
  ClearRecordedDebugOutput();
  // No refill while the test runs: exactly the burst goes out.
  SetDebugOutputLimits({3, std::chrono::hours(1)});
  for (int i = 0; i < 10; ++i) NKDbgPrintfW(L"line %d\n", i);
  std::vector<std::wstring> lines = RecordedDebugOutput();
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"line 0\n", L"line 1\n", L"line 2\n"}));
  // Room again: the next line is preceded by one note of what was lost.
  SetDebugOutputLimits({});
  NKDbgPrintfW(L"after %s\n", L"the flood");
  lines = RecordedDebugOutput();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], L"(7 debug lines dropped: too many at once)\n");
  EXPECT_EQ(lines[4], L"after the flood\n");
  ClearRecordedDebugOutput();
}

TEST(DebugOutput, TheRecordOfLinesIsBounded) {
  ClearRecordedDebugOutput();
  SetDebugOutputLimits({static_cast<int>(kRecordedDebugLines) * 2, std::chrono::hours(1)});
  for (size_t i = 0; i < kRecordedDebugLines + 5; ++i) NKDbgPrintfW(L"%u\n", static_cast<unsigned>(i));
  const auto lines = RecordedDebugOutput();
  ASSERT_EQ(lines.size(), kRecordedDebugLines);
  EXPECT_EQ(lines.front(), L"5\n");
  SetDebugOutputLimits({});
  ClearRecordedDebugOutput();
}

}  // namespace
}  // namespace platform
