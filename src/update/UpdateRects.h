// What an update carries, and the rectangles of one that carries only what
// changed.
#pragma once

#include <cstdint>
#include <vector>

namespace quillora {

// kScreen: the whole screen as one rectangle whenever anything on it changed,
// on the update period (what the device's viewers expect, and cheap on its
// small screen). kChanged: only the 16 x 16 tiles that changed since what that
// viewer was last sent, merged into rectangles, and a change goes out as soon
// as the display reports one.
enum class UpdateMode : uint8_t { kScreen, kChanged };

// One rectangle of an update, in pixels of the frame.
struct UpdateRect {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  bool operator==(const UpdateRect&) const = default;
};

// A FramebufferUpdate counts its rectangles in 16 bits.
inline constexpr size_t kMaxUpdateRects = 0xFFFF;

// Working memory of MergeChangedTiles, kept by its caller from update to
// update so that a merge allocates nothing once it has seen a screen's worth.
struct TileRuns {
  // A run of changed tiles in one row: first column, end column, and the
  // rectangle it belongs to.
  struct Run {
    int first;
    int end;
    size_t rect;
  };
  std::vector<Run> above;
  std::vector<Run> current;
};

// The changed tiles of a width x height frame (tiles of `side` pixels, `columns`
// x `rows` of them; `changed(column, row)` says whether one changed) as few
// rectangles: each row of tiles becomes its runs of changed tiles, and a run
// that spans the same columns as a run of the row above extends that
// rectangle downwards. Rectangles are cut at the frame's edges and come in
// the order of their top rows, left to right. Fills `rects` (cleared first).
template <typename Changed>
void MergeChangedTiles(int columns, int rows, int side, int width, int height, Changed changed,
                       TileRuns& runs, std::vector<UpdateRect>& rects) {
  rects.clear();
  std::vector<TileRuns::Run>& above = runs.above;
  std::vector<TileRuns::Run>& current = runs.current;
  above.clear();
  for (int row = 0; row < rows; ++row) {
    current.clear();
    const int top = row * side;
    const int tall = height - top < side ? height - top : side;
    size_t match = 0;  // runs of `above` before this one start left of it
    for (int column = 0; column < columns;) {
      if (!changed(column, row)) {
        ++column;
        continue;
      }
      const int first = column;
      while (column < columns && changed(column, row)) ++column;
      while (match < above.size() && above[match].first < first) ++match;
      if (match < above.size() && above[match].first == first && above[match].end == column) {
        const size_t index = above[match].rect;
        rects[index].height = static_cast<uint16_t>(rects[index].height + tall);
        current.push_back({first, column, index});
        continue;
      }
      const int left = first * side;
      const int right = column * side < width ? column * side : width;
      rects.push_back({static_cast<uint16_t>(left), static_cast<uint16_t>(top),
                       static_cast<uint16_t>(right - left), static_cast<uint16_t>(tall)});
      current.push_back({first, column, rects.size() - 1});
    }
    above.swap(current);
  }
}

}  // namespace quillora
