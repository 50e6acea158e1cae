// The desktop benchmark's arithmetic: which toggle of the square a viewer's
// sighting shows, the percentiles, the picture comparison at 5-6-5 and
// 8-8-8, and the goals of the table held against the right peers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Figures.h"

namespace quillora::desktop {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr Colour kRed = 0xff0000;
constexpr Colour kGreen = 0x00ff00;
constexpr Colour kBlue = 0x0000ff;
constexpr Colour kWhite = 0xffffff;

// The square's cycle, one toggle a second from time 0.
std::vector<Toggle> Cycle(int count) {
  const Colour colours[] = {kRed, kGreen, kBlue, kWhite};
  std::vector<Toggle> toggles;
  for (int i = 0; i < count; ++i) toggles.push_back({i * 1000 * kMs, colours[i % 4]});
  return toggles;
}

TEST(DesktopFigures, PercentilesTakeTheNearestRank) {
  struct Case {
    std::vector<double> sorted;
    double share;
    double expected;
  };
  const Case cases[] = {
      {{}, 0.5, 0},
      {{7}, 0.9, 7},
      {{1, 2, 3, 4}, 0.5, 3},  // rank 1.5 rounds up
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.9, 9},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1.0, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(Percentile(c.sorted, c.share), c.expected);
  EXPECT_EQ(Median({30, 10, 20}), 20);
}

TEST(DesktopFigures, EachSightingIsTheLatestToggleOfItsColour) {
  struct Case {
    const char* what;
    std::vector<Sighting> sightings;
    std::vector<double> delays;
    int missed;
    int unmatched;
  };
  const Case cases[] = {
      {"every toggle seen 10 ms later",
       {{10 * kMs, kRed}, {1010 * kMs, kGreen}, {2010 * kMs, kBlue}},
       {10, 10, 10}, 0, 0},
      {"a delay longer than the period, shorter than the cycle",
       {{1200 * kMs, kRed}, {2300 * kMs, kGreen}},
       {1200, 1300}, 0, 0},
      {"two toggles in one update: the earlier one is missed",
       {{10 * kMs, kRed}, {2050 * kMs, kBlue}},
       {10, 50}, 1, 0},
      {"a colour returns after the cycle: the later toggle",
       {{10 * kMs, kRed}, {1010 * kMs, kGreen}, {2010 * kMs, kBlue}, {3010 * kMs, kWhite},
        {4020 * kMs, kRed}},
       {10, 10, 10, 10, 20}, 0, 0},
      {"a colour before any toggle drew it",
       {{10 * kMs, kRed}, {500 * kMs, kGreen}, {1010 * kMs, kGreen}},
       {10, 10}, 0, 1},
  };
  const std::vector<Toggle> toggles = Cycle(6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Delays delays = MatchSightings(toggles, c.sightings, 0, 10'000 * kMs);
    EXPECT_EQ(delays.ms, c.delays);
    EXPECT_EQ(delays.missed, c.missed);
    EXPECT_EQ(delays.unmatched, c.unmatched);
  }
}

TEST(DesktopFigures, OnlySightingsInTheWindowCountButAllOfThemMatch) {
  const std::vector<Toggle> toggles = Cycle(4);
  // The first sighting, before the window, still uses up the red toggle.
  const std::vector<Sighting> sightings{
      {10 * kMs, kRed}, {1020 * kMs, kGreen}, {2030 * kMs, kBlue}, {3040 * kMs, kWhite}};
  const Delays delays = MatchSightings(toggles, sightings, 500 * kMs, 3000 * kMs);
  EXPECT_EQ(delays.ms, (std::vector<double>{20, 30}));
  EXPECT_EQ(delays.missed, 0);
}

TEST(DesktopFigures, TogglesAreReadUpToTheFirstBadLine) {
  const auto toggles = ParseToggles("100 ff0000\n\n200 00ff00\r\n300 zz\n400 0000ff\n");
  ASSERT_EQ(toggles.size(), 2u);
  EXPECT_EQ(toggles[0].time, 100);
  EXPECT_EQ(toggles[0].colour, kRed);
  EXPECT_EQ(toggles[1].time, 200);
  EXPECT_EQ(toggles[1].colour, kGreen);
}

TEST(DesktopFigures, PicturesCompareOnTheKeptBitsOfEachChannel) {
  struct Case {
    const char* what;
    Colour viewer;
    Colour screen;
    long at565;
    long at888;
  };
  const Case cases[] = {
      {"equal", 0x123456, 0x123456, 0, 0},
      {"red below its top 5 bits", 0xf80000, 0xff0000, 0, 1},
      {"green bit 2 is within its 6", 0x000400, 0x000000, 1, 1},
      {"blue bit 2 is not within its 5", 0x000004, 0x000000, 0, 1},
      {"blue bit 3 is", 0x000008, 0x000000, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Colour> viewer{0x101010, c.viewer, 0x202020};
    const std::vector<Colour> screen{0x101010, c.screen, 0x202020};
    EXPECT_EQ(CountDiffering(viewer, screen, kBits565), c.at565);
    EXPECT_EQ(CountDiffering(viewer, screen, kBits888), c.at888);
  }
  EXPECT_EQ(CountDiffering(std::vector<Colour>(4), std::vector<Colour>(6), kBits888), 6);
}

TEST(DesktopFigures, TheSquareShowsAColourOnlyWhenItIsWhole) {
  EXPECT_EQ(UniformColour(std::vector<Colour>{kRed, 0xf80400, kRed}), kRed);
  EXPECT_EQ(UniformColour(std::vector<Colour>{kRed, kGreen, kRed}), std::nullopt);
  EXPECT_EQ(UniformColour({}), std::nullopt);
}

TEST(DesktopFigures, RowsAreReadFromTheirWords) {
  const auto row = ParseRow(
      "server=x11vnc variant=covered run=2 cpu=1.5 bytes_per_s=13600 median_ms=88 p90_ms=118 "
      "delays=30 updates=40 differing=12 pointer_only=1 settled=0");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->server, "x11vnc");
  EXPECT_EQ(row->variant, "covered");
  EXPECT_EQ(row->cpu, 1.5);
  EXPECT_EQ(row->bytesPerSecond, 13600);
  EXPECT_EQ(row->p90Ms, 118);
  EXPECT_EQ(row->differing, 12);
  EXPECT_TRUE(row->pointerOnly);
  EXPECT_FALSE(row->settled);

  const auto failed = ParseRow("server=screen variant=plain run=1 error=closed by the server");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, "closed by the server");

  EXPECT_FALSE(ParseRow("cpu=1"));           // no server
  EXPECT_FALSE(ParseRow("server=a cpu=x"));  // a figure that is not one
}

// The line of the table that starts with `start`, or empty.
std::string LineOf(const std::string& table, const std::string& start) {
  size_t at = table.find("\n" + start);
  if (at == std::string::npos) return {};
  ++at;
  return table.substr(at, table.find('\n', at) - at);
}

TEST(DesktopFigures, TheTableShowsMediansAndHoldsTheGoalsAgainstThePeers) {
  std::vector<Row> rows;
  const auto add = [&](const char* line) { rows.push_back(*ParseRow(line)); };
  for (const char* cpu : {"0.4", "0.9", "0.5"}) {
    add((std::string("server=changed variant=plain cpu=") + cpu +
         " bytes_per_s=16000 median_ms=20 p90_ms=40 delays=30 differing=0")
            .c_str());
    add("server=changed variant=covered bytes_per_s=20000 differing=0");
  }
  for (const char* bytes : {"11000", "10000", "12000"}) {
    add((std::string("server=x0vncserver variant=plain cpu=0.3 bytes_per_s=") + bytes +
         " median_ms=8 p90_ms=9 delays=30 differing=60 pointer_only=1")
            .c_str());
    add("server=x0vncserver variant=covered bytes_per_s=10000 differing=0");
  }
  add("server=x11vnc variant=plain cpu=0.6 bytes_per_s=14000 median_ms=88 p90_ms=118 delays=30 "
      "differing=0");
  add("server=x11vnc variant=covered error=closed by the server");

  const std::string table = Table(rows);
  EXPECT_EQ(LineOf(table, "| this project (--updates changed)"),
            "| this project (--updates changed) | 0.50 | 16.0 k | 20.0 / 40.0 ms | 20.0 k | exact |");
  EXPECT_EQ(LineOf(table, "| TigerVNC x0vncserver"),
            "| TigerVNC x0vncserver | 0.30 | 11.0 k | 8.0 / 9.0 ms | 10.0 k | 60 px differ, all "
            "under the pointer |");
  EXPECT_EQ(LineOf(table, "| x11vnc"),
            "| x11vnc | 0.60 | 14.0 k | 88.0 / 118.0 ms | - | failed: closed by the server |");

  EXPECT_EQ(LineOf(table, "| bytes a second"),
            "| bytes a second <= 1.5 × x0vncserver's | 16.0 k | 16.5 k | met |");
  EXPECT_EQ(LineOf(table, "| half-covered"),
            "| half-covered: bytes a second <= 1.5 × x0vncserver's | 20.0 k | 15.0 k | not met |");
  EXPECT_EQ(LineOf(table, "| CPU"), "| CPU <= x11vnc's | 0.50 % | 0.60 % | met |");
  EXPECT_EQ(LineOf(table, "| change → viewer median"),
            "| change → viewer median <= 3 × x0vncserver's | 20.0 ms | 24.0 ms | met |");
  EXPECT_EQ(LineOf(table, "| change → viewer p90"),
            "| change → viewer p90 <= 50 ms | 40.0 ms | 50 ms | met |");
  EXPECT_EQ(LineOf(table, "| every checked frame"),
            "| every checked frame exact | exact | exact | met |");
}

}  // namespace
}  // namespace quillora::desktop
