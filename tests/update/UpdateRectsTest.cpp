// Changed tiles merged into rectangles: every changed tile covered once, no
// unchanged one, the runs of a row joined and equal spans down the rows.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "update/UpdateRects.h"

namespace quillora {
namespace {

constexpr int kSide = 16;

struct Map {
  int columns, rows, width, height;
  std::vector<char> tiles;  // row after row
  bool At(int c, int r) const { return tiles[static_cast<size_t>(r * columns + c)] != 0; }
};

std::vector<UpdateRect> Merge(const Map& map) {
  std::vector<UpdateRect> rects{{1, 2, 3, 4}};  // filled before: cleared
  TileRuns runs;
  runs.above.push_back({0, 1, 0});  // left from another merge: never matched
  MergeChangedTiles(map.columns, map.rows, kSide, map.width, map.height,
                    [&map](int c, int r) { return map.At(c, r); }, runs, rects);
  return rects;
}

TEST(MergeChangedTiles, RunsAcrossThenEqualSpansDown) {
  // 5 x 4 tiles of a 70 x 60 frame: the right column 6 wide, the bottom row 12 tall.
  const Map map{5, 4, 70, 60,
                {1, 1, 0, 1, 1,  //
                 1, 1, 0, 0, 1,  //
                 0, 1, 1, 0, 1,  //
                 0, 0, 0, 0, 1}};
  const std::vector<UpdateRect> expected{
      {0, 0, 32, 32},   // two rows of the same span
      {48, 0, 22, 16},  // cut at the frame's right edge
      {64, 16, 6, 44},  // down to the bottom edge
      {16, 32, 32, 16},
  };
  EXPECT_EQ(Merge(map), expected);
}

TEST(MergeChangedTiles, NoneAndAll) {
  Map none{3, 2, 40, 20, std::vector<char>(6, 0)};
  EXPECT_TRUE(Merge(none).empty());
  Map all{3, 2, 40, 20, std::vector<char>(6, 1)};
  EXPECT_EQ(Merge(all), (std::vector<UpdateRect>{{0, 0, 40, 20}}));
}

// Random maps: each changed tile's pixels lie in exactly one rectangle, and
// no pixel of an unchanged tile in any.
TEST(MergeChangedTiles, CoversExactlyTheChangedTiles) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    Map map;
    map.width = 1 + static_cast<int>(random() % 120);
    map.height = 1 + static_cast<int>(random() % 90);
    map.columns = (map.width + kSide - 1) / kSide;
    map.rows = (map.height + kSide - 1) / kSide;
    const unsigned density = random() % 4;
    for (int i = 0; i < map.columns * map.rows; ++i) {
      map.tiles.push_back(random() % 4 < density ? 1 : 0);
    }
    std::vector<int> covered(static_cast<size_t>(map.width * map.height), 0);
    for (const UpdateRect& r : Merge(map)) {
      ASSERT_TRUE(r.width > 0 && r.height > 0 && r.x + r.width <= map.width &&
                  r.y + r.height <= map.height);
      for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) ++covered[static_cast<size_t>(y * map.width + x)];
      }
    }
    for (int y = 0; y < map.height; ++y) {
      for (int x = 0; x < map.width; ++x) {
        ASSERT_EQ(covered[static_cast<size_t>(y * map.width + x)], map.At(x / kSide, y / kSide) ? 1 : 0)
            << "round " << round << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace quillora
