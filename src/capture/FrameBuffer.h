// A frame source: reads the device screen for one connection and says whether
// it changed since the frame it handed out last.
//
// Every source hands out the same frame form: width x height 16-bit 5-6-5
// pixels (red 15-11, green 10-5, blue 4-0), little-endian, top row first,
// rows packed.
//
// The frames handed out are shared between the sources of the process: every
// source reads the one screen, so a source that sees a change first looks at
// the newest frame any source copied, and takes that one when it is the
// screen still instead of a copy of its own. Each source brings one buffer to
// the common stock at Init and takes one away at destruction, so a grab
// never allocates.
//
// Beside whether the frame changed, a grab can say which rows changed: the
// rows where the frame handed out now differs from the one this source handed
// out before. The comparison that detects the change finds them when asked
// to (TrackChangedRows); it then reads the whole frame even when the first
// row differs, where the plain compare stops, so a source that nobody asks
// for rows keeps the plain compare and reports every row of a changed frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Handles.h"

namespace quillora {

struct FrameSlot;

// The rows of a frame that differ from the frame handed out before it, kept
// in bands of 16 rows (the height of a Hextile tile): one bit per row, so a
// band that holds no changed row is a zero.
class ChangedRows {
 public:
  static constexpr int kBandRows = 16;

  int Height() const { return height; }
  int BandCount() const { return bandCount; }
  bool Row(int y) const { return (bands[y / kBandRows] >> (y % kBandRows) & 1U) != 0; }
  // The rows from band * kBandRows on, the first in the lowest bit; a last
  // band of fewer rows has its upper bits clear.
  uint16_t Band(int band) const { return bands[band]; }
  bool Any() const;

 private:
  friend class FrameBuffer;
  // Makes room for `rows` rows, every one changed; false when there is no memory.
  [[nodiscard]] bool Allocate(int rows);
  void MarkAll();
  void MarkNone();
  // Compares `now` with `before`, frames of Height() rows of `rowBytes`
  // bytes, and records the rows that differ; true when one does.
  bool Compare(const uint8_t* before, const uint8_t* now, size_t rowBytes);

  int height = 0;
  int bandCount = 0;
  std::unique_ptr<uint16_t[]> bands;
};

// The 16 x 16 tiles of a frame that differ from the frame handed out before
// it, one bit per tile, a row of tiles after the other; tiles of the last
// column and row may be cut short by the frame's edge.
class ChangedTiles {
 public:
  static constexpr int kTileSide = ChangedRows::kBandRows;

  int Columns() const { return columns; }
  int Rows() const { return rows; }
  bool Tile(int column, int row) const {
    return (words[Index(row) + column / 64] >> (column % 64) & 1U) != 0;
  }
  bool Any() const;
  // Bytes this map holds, for the memory a viewer costs.
  size_t Bytes() const { return static_cast<size_t>(rows) * wordsPerRow * sizeof(uint64_t); }

 private:
  friend class FrameBuffer;
  [[nodiscard]] bool Allocate(int width, int height);
  void MarkAll();
  void MarkNone();
  void Mark(int column, int row) { words[Index(row) + column / 64] |= uint64_t{1} << (column % 64); }
  // The tiles of each band `rows` reports, found by comparing its changed
  // rows tile by tile; rows that did not change cannot hold a changed tile.
  void Compare(const ChangedRows& changedRows, const uint8_t* before, const uint8_t* now,
               size_t rowBytes);
  size_t Index(int row) const { return static_cast<size_t>(row) * wordsPerRow; }

  int columns = 0;
  int rows = 0;
  size_t wordsPerRow = 0;
  std::unique_ptr<uint64_t[]> words;
};

class FrameBuffer {
 public:
  FrameBuffer() = default;
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;
  virtual ~FrameBuffer();

  // Called once, right after construction; true when the source can capture
  // (which includes having the memory for its copy).
  virtual bool Init(platform::HWND window) = 0;

  // Brings the copy up to date and stores its address in `frame`; true when
  // the frame differs from the one this source handed out last time, or is
  // the first.
  // The frame stays valid until the next Grab or the source's destruction.
  virtual bool Grab(const uint16_t** frame);

  // The rows in which the frame of the last Grab differs from the frame this
  // source handed out before it; valid until the next Grab. Every row when
  // Grab returned true without comparing row by row: the first frame, a
  // screen that could not be read (the last frame again, or black), or any
  // change while rows are not tracked.
  const ChangedRows& Changed() const { return changed; }
  // Whether Grab finds the changed rows one by one (off at first).
  void TrackChangedRows(bool on) { trackRows = on; }
  // The tiles in which the frame of the last Grab differs from the frame this
  // source handed out before it, valid until the next Grab: every tile where
  // Changed() reports every row, none when it reports none. Found only while
  // tiles are tracked, which tracks rows too; otherwise every tile of a
  // changed frame.
  const ChangedTiles& ChangedTileMap() const { return changedTiles; }
  void TrackChangedTiles(bool on) {
    trackTiles = on;
    if (on) trackRows = true;
  }

  int Width() const { return width; }
  int Height() const { return height; }

 protected:
  // Makes `live` point at the current screen contents, packed 5-6-5 rows.
  virtual bool Refresh() = 0;
  // Called after the comparison and copy of a successful Refresh.
  virtual void EndRefresh() {}
  // Makes the copy, zero-filled, once the geometry is known: Init calls it
  // so that no Grab ever allocates. False when there is no memory for it.
  [[nodiscard]] bool AllocateCopy();

  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelStep = 0;
  int32_t rowStep = 0;
  int32_t bitsPerPixel = 0;
  const uint8_t* live = nullptr;

 private:
  size_t FrameBytes() const;
  // The frame handed out last, shared with the sources that hold the same.
  FrameSlot* held = nullptr;
  // Until the first successful refresh the copy is black, and the next
  // grab reports a change whatever the screen shows.
  bool captured = false;
  bool trackRows = false;
  bool trackTiles = false;
  ChangedRows changed;
  ChangedTiles changedTiles;
};

}  // namespace quillora
