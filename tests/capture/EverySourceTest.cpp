// What every capture source shares: a grab allocates nothing, and drawing
// on the device and grabbing exclude each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCount.h"
#include "TestSupport.h"
#include "capture/DevCpyFrameBuffer.h"
#include "capture/DirectDrawFrameBuffer.h"
#include "capture/RawFrameBuffer.h"
#include "platform/display/VirtualDevice.h"

namespace quillora::test {
namespace {

struct Source {
  const char* name;
  std::function<std::unique_ptr<FrameBuffer>()> make;
};

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

class EverySource : public ::testing::TestWithParam<Source> {};

const auto kEverySource =
    ::testing::Values(Source{"Raw", [] { return std::make_unique<RawFrameBuffer>(); }},
                      Source{"DirectDraw", [] { return std::make_unique<DirectDrawFrameBuffer>(); }},
                      Source{"DevCpy", [] { return std::make_unique<DevCpyFrameBuffer>(); }});

TEST_P(EverySource, GrabsAllocateNothing) {
  LogCapture log;
  auto device = std::make_shared<platform::VirtualDevice>(40, 30);
  platform::SetCurrentDisplay(device);
  const auto source = GetParam().make();
  ASSERT_TRUE(source->Init(nullptr));
  AllocationCount allocations;
  const uint16_t* frame = nullptr;
  const bool first = source->Grab(&frame);
  const bool same = source->Grab(&frame);
  device->SetPixel(3, 4, 0xABCD);
  const bool changed = source->Grab(&frame);
  EXPECT_EQ(allocations.Stop(), 0);
  EXPECT_TRUE(first);
  EXPECT_FALSE(same);
  EXPECT_TRUE(changed);
  platform::SetCurrentDisplay(nullptr);
}

// Every grab sees a whole Fill, never the top of one and the bottom of the
// one before.
TEST_P(EverySource, GrabNeverSeesHalfADrawing) {
  constexpr int kFills = 3000;
  constexpr int kGrabs = 200;
  LogCapture log;
  auto device = std::make_shared<platform::VirtualDevice>();
  platform::SetCurrentDisplay(device);
  const auto source = GetParam().make();
  ASSERT_TRUE(source->Init(nullptr));
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    for (int i = 1; i <= kFills && !stop; ++i) device->Fill(static_cast<uint16_t>(i));
  });
  const size_t count = device->Pixels().size();
  int torn = 0;
  for (int g = 0; g < kGrabs; ++g) {
    const uint16_t* frame = nullptr;
    (void)source->Grab(&frame);
    if (!std::all_of(frame, frame + count, [&](uint16_t p) { return p == frame[0]; })) ++torn;
  }
  stop = true;
  painter.join();
  EXPECT_EQ(torn, 0);
  platform::SetCurrentDisplay(nullptr);
}

constexpr int kWidth = 24;
constexpr int kHeight = 40;  // two whole bands of rows and part of a third

// The changed rows as one character a row: '1' changed, '.' the same.
std::string RowsText(const ChangedRows& rows) {
  std::string text;
  for (int y = 0; y < rows.Height(); ++y) text += rows.Row(y) ? '1' : '.';
  return text;
}

// The same text for the rows listed.
std::string Rows(const std::vector<int>& changed) {
  std::string text(kHeight, '.');
  for (int y : changed) text[static_cast<size_t>(y)] = '1';
  return text;
}

const std::string kEveryRow(kHeight, '1');

class ChangedRowsTest : public EverySource {
 protected:
  void SetUp() override {
    device = std::make_shared<platform::VirtualDevice>(kWidth, kHeight);
    for (size_t i = 0; i < device->Pixels().size(); ++i) {
      device->Pixels()[i] = static_cast<uint16_t>(i * 7919);
    }
    platform::SetCurrentDisplay(device);
  }
  void TearDown() override { platform::SetCurrentDisplay(nullptr); }

  // Inverts one pixel of each row, at a column that moves from row to row,
  // or the whole rows.
  void ChangeRows(const std::vector<int>& rows, bool whole) {
    for (int y : rows) {
      const int from = whole ? 0 : y * 5 % kWidth;
      const int to = whole ? kWidth : from + 1;
      for (int x = from; x < to; ++x) {
        device->Pixels()[static_cast<size_t>(y * kWidth + x)] ^= 0xFFFF;
      }
    }
  }

  // Grabs from `source` and gives the rows it reports, checking the result
  // and the frame against them.
  std::string Grab(FrameBuffer& source, const uint16_t** frame) {
    const bool differs = source.Grab(frame);
    const std::string rows = RowsText(source.Changed());
    EXPECT_EQ(differs, rows.find('1') != std::string::npos) << rows;
    EXPECT_EQ(source.Changed().Any(), differs);
    EXPECT_EQ(std::memcmp(*frame, device->Pixels().data(), device->Pixels().size_bytes()), 0);
    return rows;
  }

  LogCapture log;
  std::shared_ptr<platform::VirtualDevice> device;
};

TEST_P(ChangedRowsTest, GrabReportsTheRowsThatDifferFromItsLastFrame) {
  std::vector<int> everyRow(kHeight);
  for (int y = 0; y < kHeight; ++y) everyRow[static_cast<size_t>(y)] = y;
  struct Case {
    const char* name;
    std::vector<int> rows;
    bool whole;
  };
  const Case cases[] = {
      {"no change", {}, false},
      {"one pixel", {21}, false},
      {"top row", {0}, true},
      {"bottom row", {kHeight - 1}, true},
      {"scattered rows", {1, 15, 16, 31, 32, 39}, false},
      {"whole screen", everyRow, true},
  };
  const uint16_t* frame = nullptr;
  // Untracked, a source keeps the plain compare: every row of a changed frame.
  for (const bool track : {true, false}) {
    const auto source = GetParam().make();
    ASSERT_TRUE(source->Init(nullptr));
    source->TrackChangedRows(track);
    EXPECT_EQ(source->Changed().Height(), kHeight);
    EXPECT_EQ(Grab(*source, &frame), kEveryRow) << "first grab";
    for (const Case& c : cases) {
      ChangeRows(c.rows, c.whole);
      const std::string expected = track || c.rows.empty() ? Rows(c.rows) : kEveryRow;
      EXPECT_EQ(Grab(*source, &frame), expected) << c.name << (track ? "" : ", untracked");
      EXPECT_EQ(Grab(*source, &frame), Rows({})) << c.name << ", again";
    }
  }
  // A source made again starts over, though the screen is a frame another
  // source holds.
  const auto again = GetParam().make();
  ASSERT_TRUE(again->Init(nullptr));
  EXPECT_EQ(Grab(*again, &frame), kEveryRow) << "a new source";
}

// Sources share the frames they hand out, yet the rows each reports are
// against the frame it handed out last, not the newest one another copied.
TEST_P(ChangedRowsTest, SharedFramesReportRowsAgainstTheirOwnLastFrame) {
  const auto a = GetParam().make();
  const auto b = GetParam().make();
  ASSERT_TRUE(a->Init(nullptr));
  ASSERT_TRUE(b->Init(nullptr));
  a->TrackChangedRows(true);
  b->TrackChangedRows(true);
  const uint16_t* frameA = nullptr;
  const uint16_t* frameB = nullptr;
  EXPECT_EQ(Grab(*a, &frameA), kEveryRow);
  EXPECT_EQ(Grab(*b, &frameB), kEveryRow);
  ChangeRows({5}, false);
  EXPECT_EQ(Grab(*b, &frameB), Rows({5}));
  ChangeRows({30}, true);
  EXPECT_EQ(Grab(*b, &frameB), Rows({30}));
  EXPECT_EQ(Grab(*a, &frameA), Rows({5, 30}));
  EXPECT_EQ(frameA, frameB) << "the frame b copied is taken up";
  EXPECT_EQ(Grab(*a, &frameA), Rows({}));
  ChangeRows({12}, false);
  EXPECT_EQ(Grab(*a, &frameA), Rows({12}));
  EXPECT_EQ(Grab(*b, &frameB), Rows({12}));
  EXPECT_EQ(frameA, frameB);
}

// Tiles as text, a row of tiles after the other: '1' changed, '.' not.
std::string TilesText(const ChangedTiles& tiles) {
  std::string text;
  for (int row = 0; row < tiles.Rows(); ++row) {
    if (row > 0) text += '|';
    for (int column = 0; column < tiles.Columns(); ++column) {
      text += tiles.Tile(column, row) ? '1' : '.';
    }
  }
  return text;
}

// 24 x 40 is 2 x 3 tiles, the right column 8 pixels wide, the bottom row 8 tall.
TEST_P(ChangedRowsTest, TrackedTilesAreTheTilesThatDiffer) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> pixels;
    const char* tiles;
  };
  const Case cases[] = {
      {"no change", {}, "..|..|.."},
      {"one pixel", {{3, 3}}, "1.|..|.."},
      {"the corner of the edge tiles", {{23, 39}}, "..|..|.1"},
      {"a tile's last column", {{15, 17}}, "..|1.|.."},
      {"scattered", {{17, 0}, {2, 20}, {8, 32}}, ".1|1.|1."},
      {"changed and changed back", {{5, 5}, {5, 5}}, "..|..|.."},
  };
  const auto source = GetParam().make();
  ASSERT_TRUE(source->Init(nullptr));
  source->TrackChangedTiles(true);
  const uint16_t* frame = nullptr;
  source->Grab(&frame);
  EXPECT_EQ(TilesText(source->ChangedTileMap()), "11|11|11") << "first grab";
  for (const Case& c : cases) {
    for (const auto& [x, y] : c.pixels) device->Pixels()[static_cast<size_t>(y * kWidth + x)] ^= 0x0821;
    const bool differs = source->Grab(&frame);
    EXPECT_EQ(TilesText(source->ChangedTileMap()), c.tiles) << c.name;
    EXPECT_EQ(differs, source->ChangedTileMap().Any()) << c.name;
    EXPECT_EQ(std::memcmp(frame, device->Pixels().data(), device->Pixels().size_bytes()), 0);
  }
  // Untracked, a changed frame reports every tile.
  source->TrackChangedTiles(false);
  device->Pixels()[0] ^= 1;
  source->Grab(&frame);
  EXPECT_EQ(TilesText(source->ChangedTileMap()), "11|11|11") << "untracked";
}

INSTANTIATE_TEST_SUITE_P(
    Capture, EverySource,
    kEverySource, [](const auto& source) { return std::string(source.param.name); });
INSTANTIATE_TEST_SUITE_P(
    Capture, ChangedRowsTest,
    kEverySource, [](const auto& source) { return std::string(source.param.name); });

}  // namespace
}  // namespace quillora::test
