#include "capture/FrameBuffer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace quillora {

namespace {
struct FreeBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};
}  // namespace

// One frame buffer of the common stock: free, or holding one captured frame
// that never changes while any source holds it.
//
// The memory comes zero-filled from calloc, which for a frame of any size
// maps pages the system fills only when first written: a slot a source
// brings but the stock never needs (its viewers see the frames others
// copied) costs address space, not memory. Free slots are reused last in,
// first out, so the same few are written pass after pass.
//
// A source that tracks tiles leaves with the frame it copied what it found
// against the frame it held before: the next source that held that same
// frame and sees this one on the screen takes the result instead of
// comparing the same two frames again, so a hundred viewers of one screen
// cost one compare a change, not a hundred.
struct FrameSlot {
  std::unique_ptr<uint8_t[], FreeBytes> bytes;
  size_t size = 0;
  int holders = 0;  // under the stock's lock
  FrameSlot* nextFree = nullptr;
  // Which frame the slot holds, new at every copy into it; fixed while held.
  uint64_t frame = 0;
  // The frame its copier compared it with, and what it found; 0: nothing
  // kept. Written before the slot is published, read-only while held.
  uint64_t comparedWith = 0;
  ChangedRows rows;
  ChangedTiles tiles;
};

namespace {

// The frames of every source in the process. Each source brings one slot and
// holds exactly one, so sources that need a new frame always find a free slot
// of their size once they have let go of their own: the others hold at most
// one slot each.
class FrameStock {
 public:
  // A zero-filled slot of `size` bytes for a new source, held by it; null when
  // memory ran out.
  FrameSlot* Bring(size_t size) {
    auto* slot = new (std::nothrow) FrameSlot;
    if (!slot) return nullptr;
    slot->bytes.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
    if (!slot->bytes) {
      delete slot;
      return nullptr;
    }
    slot->size = size;
    slot->holders = 1;
    return slot;
  }

  // A source goes: it lets go of its frame, and one free slot of its size
  // leaves the stock.
  void TakeAway(FrameSlot* slot) {
    FrameSlot* leaving = nullptr;
    {
      std::lock_guard lock(mutex);
      const size_t size = slot->size;
      ReleaseLocked(slot);
      leaving = PopFreeLocked(size);
    }
    delete leaving;
  }

  // The newest frame of `size` bytes, held for the caller; null when there is none.
  FrameSlot* HoldNewest(size_t size) {
    std::lock_guard lock(mutex);
    if (!newest || newest->size != size) return nullptr;
    ++newest->holders;
    return newest;
  }

  void Release(FrameSlot* slot) {
    std::lock_guard lock(mutex);
    ReleaseLocked(slot);
  }

  // Lets go of `old` and returns a slot of the same size holding a copy of
  // `live`, made the newest; `old` when no slot was free, which the count of
  // slots rules out. `keep(slot)` runs before the slot is published.
  template <typename Keep>
  FrameSlot* Replace(FrameSlot* old, const uint8_t* live, Keep keep) {
    FrameSlot* slot = nullptr;
    {
      std::lock_guard lock(mutex);
      ReleaseLocked(old);
      slot = PopFreeLocked(old->size);
      if (!slot) {
        ++old->holders;
        return old;
      }
      slot->holders = 1;
      slot->frame = ++frames;
    }
    // Free, so nobody else reads it until it is published below.
    std::memcpy(slot->bytes.get(), live, slot->size);
    keep(*slot);
    std::lock_guard lock(mutex);
    newest = slot;
    return slot;
  }

 private:
  void ReleaseLocked(FrameSlot* slot) {
    if (--slot->holders > 0) return;
    if (newest == slot) newest = nullptr;
    slot->nextFree = freeSlots;
    freeSlots = slot;
  }

  FrameSlot* PopFreeLocked(size_t size) {
    for (FrameSlot** link = &freeSlots; *link; link = &(*link)->nextFree) {
      if ((*link)->size == size) {
        FrameSlot* slot = *link;
        *link = slot->nextFree;
        slot->nextFree = nullptr;
        return slot;
      }
    }
    return nullptr;
  }

  std::mutex mutex;
  uint64_t frames = 0;  // frames copied into slots
  FrameSlot* freeSlots = nullptr;
  // The frame copied last by any source, while some source holds it.
  FrameSlot* newest = nullptr;
};

// Never destroyed: sources may outlive every other static.
FrameStock& Stock() {
  static FrameStock* stock = new FrameStock;
  return *stock;
}

}  // namespace

bool ChangedRows::Any() const {
  return std::any_of(bands.get(), bands.get() + bandCount, [](uint16_t band) { return band != 0; });
}

bool ChangedRows::Allocate(int rows) {
  bandCount = (rows + kBandRows - 1) / kBandRows;
  bands.reset(new (std::nothrow) uint16_t[static_cast<size_t>(bandCount)]);
  height = bands ? rows : 0;
  if (!bands) bandCount = 0;
  MarkAll();
  return bands != nullptr;
}

void ChangedRows::MarkNone() { std::fill(bands.get(), bands.get() + bandCount, uint16_t{0}); }

void ChangedRows::MarkAll() {
  for (int band = 0; band < bandCount; ++band) {
    const int rows = std::min(kBandRows, height - band * kBandRows);
    bands[band] = static_cast<uint16_t>((1U << rows) - 1U);
  }
}

// A band at a time, so an unchanged frame costs about one memcmp of the
// whole; only the rows of a band that differs are compared one by one, while
// that band is still in the cache.
bool ChangedRows::Compare(const uint8_t* before, const uint8_t* now, size_t rowBytes) {
  bool any = false;
  for (int band = 0; band < bandCount; ++band) {
    const int first = band * kBandRows;
    const int rows = std::min(kBandRows, height - first);
    const size_t offset = static_cast<size_t>(first) * rowBytes;
    unsigned bits = 0;
    if (std::memcmp(before + offset, now + offset, static_cast<size_t>(rows) * rowBytes) != 0) {
      for (int row = 0; row < rows; ++row) {
        const size_t at = offset + static_cast<size_t>(row) * rowBytes;
        if (std::memcmp(before + at, now + at, rowBytes) != 0) bits |= 1U << row;
      }
      any = true;
    }
    bands[band] = static_cast<uint16_t>(bits);
  }
  return any;
}

bool ChangedTiles::Any() const {
  const size_t count = static_cast<size_t>(rows) * wordsPerRow;
  return std::any_of(words.get(), words.get() + count, [](uint64_t word) { return word != 0; });
}

bool ChangedTiles::Allocate(int width, int height) {
  columns = (width + kTileSide - 1) / kTileSide;
  rows = (height + kTileSide - 1) / kTileSide;
  wordsPerRow = (static_cast<size_t>(columns) + 63) / 64;
  words.reset(new (std::nothrow) uint64_t[static_cast<size_t>(rows) * wordsPerRow]);
  if (!words) columns = rows = 0, wordsPerRow = 0;
  MarkAll();
  return words != nullptr;
}

void ChangedTiles::MarkNone() {
  std::fill(words.get(), words.get() + static_cast<size_t>(rows) * wordsPerRow, uint64_t{0});
}

void ChangedTiles::MarkAll() {
  // Whole words, then the last word of each row up to the last column.
  const int lastBits = columns % 64;
  const uint64_t last = lastBits == 0 ? ~uint64_t{0} : (uint64_t{1} << lastBits) - 1;
  for (int row = 0; row < rows; ++row) {
    uint64_t* word = words.get() + Index(row);
    std::fill(word, word + wordsPerRow, ~uint64_t{0});
    if (wordsPerRow > 0) word[wordsPerRow - 1] = last;
  }
}

namespace {
// A tile's row of pixels in the two frames: a whole one in four word
// compares, inline, since a changed band takes one call per tile and row;
// the narrower last tile of a row through memcmp.
bool SameTileRow(const uint8_t* before, const uint8_t* now, size_t length) {
  constexpr size_t kWords = 4;
  if (length != kWords * sizeof(uint64_t)) return std::memcmp(before, now, length) == 0;
  uint64_t a[kWords];
  uint64_t b[kWords];
  std::memcpy(a, before, sizeof a);
  std::memcpy(b, now, sizeof b);
  return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3])) == 0;
}
}  // namespace

// Only the rows the row compare found are read again, a tile's width at a
// time, and a tile already found is not compared in the rows below it.
void ChangedTiles::Compare(const ChangedRows& changedRows, const uint8_t* before,
                           const uint8_t* now, size_t rowBytes) {
  MarkNone();
  constexpr size_t kTileBytes = kTileSide * sizeof(uint16_t);
  for (int band = 0; band < rows; ++band) {
    unsigned bits = changedRows.Band(band);
    while (bits != 0) {
      const int row = std::countr_zero(bits);
      bits &= bits - 1;
      const size_t at = static_cast<size_t>(band * kTileSide + row) * rowBytes;
      for (int column = 0; column < columns; ++column) {
        if (Tile(column, band)) continue;
        const size_t offset = at + static_cast<size_t>(column) * kTileBytes;
        const size_t length = std::min(kTileBytes, rowBytes - static_cast<size_t>(column) * kTileBytes);
        if (!SameTileRow(before + offset, now + offset, length)) Mark(column, band);
      }
    }
  }
}

FrameBuffer::~FrameBuffer() {
  if (held) Stock().TakeAway(held);
}

size_t FrameBuffer::FrameBytes() const {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(uint16_t);
}

bool FrameBuffer::AllocateCopy() {
  const size_t size = FrameBytes();
  if (size == 0) return false;
  if (held) Stock().TakeAway(held);
  // Zero-filled: a grab before any frame was captured hands out black rather
  // than memory nobody wrote.
  held = Stock().Bring(size);
  captured = false;
  // The slot brought keeps room for a comparison of this geometry.
  return held != nullptr && changed.Allocate(height) && changedTiles.Allocate(width, height) &&
         held->rows.Allocate(height) && held->tiles.Allocate(width, height);
}

bool FrameBuffer::SameGeometry(const FrameSlot& slot) const {
  return slot.rows.Height() == changed.Height() && slot.tiles.Columns() == changedTiles.Columns() &&
         slot.tiles.Rows() == changedTiles.Rows();
}

bool FrameBuffer::TakeComparison(size_t size) {
  FrameStock& stock = Stock();
  FrameSlot* newest = stock.HoldNewest(size);
  if (!newest) return false;
  const bool same = newest != held && newest->comparedWith != 0 &&
                    newest->comparedWith == held->frame && SameGeometry(*newest) &&
                    std::memcmp(newest->bytes.get(), live, size) == 0;
  if (!same) {
    stock.Release(newest);
    return false;
  }
  std::copy_n(newest->rows.bands.get(), changed.bandCount, changed.bands.get());
  std::copy_n(newest->tiles.words.get(), newest->tiles.Rows() * newest->tiles.wordsPerRow,
              changedTiles.words.get());
  stock.Release(held);
  held = newest;
  return true;
}

void FrameBuffer::KeepComparison(FrameSlot& slot, uint64_t comparedWith) const {
  slot.comparedWith = 0;
  if (comparedWith == 0 || !SameGeometry(slot)) return;
  std::copy_n(changed.bands.get(), changed.bandCount, slot.rows.bands.get());
  std::copy_n(changedTiles.words.get(), changedTiles.Rows() * changedTiles.wordsPerRow,
              slot.tiles.words.get());
  slot.comparedWith = comparedWith;
}

bool FrameBuffer::Grab(const uint16_t** frame) {
  bool differs = true;
  if (held && Refresh()) {
    const size_t size = FrameBytes();
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(uint16_t);
    // The frame the comparison below is against, when one is kept.
    uint64_t comparedWith = 0;
    if (!captured) {
      changed.MarkAll();
      changedTiles.MarkAll();
    } else if (trackTiles && TakeComparison(size)) {
      // Another source compared the same two frames: held is the newest now.
      EndRefresh();
      *frame = reinterpret_cast<const uint16_t*>(held->bytes.get());
      return true;
    } else if (trackRows) {
      differs = changed.Compare(held->bytes.get(), live, rowBytes);
      if (!trackTiles) {
        differs ? changedTiles.MarkAll() : changedTiles.MarkNone();
      } else {
        changedTiles.Compare(changed, held->bytes.get(), live, rowBytes);
        comparedWith = held->frame;
      }
    } else if (std::memcmp(held->bytes.get(), live, size) == 0) {
      differs = false;
      changed.MarkNone();
      changedTiles.MarkNone();
    } else {
      changed.MarkAll();
      changedTiles.MarkAll();
    }
    if (differs) {
      // Another source has most likely copied this screen already.
      FrameStock& stock = Stock();
      FrameSlot* newest = stock.HoldNewest(size);
      if (newest && newest != held && std::memcmp(newest->bytes.get(), live, size) == 0) {
        stock.Release(held);
        held = newest;
      } else {
        if (newest) stock.Release(newest);
        held = stock.Replace(held, live, [this, comparedWith](FrameSlot& slot) {
          KeepComparison(slot, comparedWith);
        });
      }
      captured = true;
    }
    EndRefresh();
  } else {
    changed.MarkAll();
    changedTiles.MarkAll();
  }
  *frame = reinterpret_cast<const uint16_t*>(held ? held->bytes.get() : nullptr);
  return differs;
}

}  // namespace quillora
