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
struct FrameSlot {
  std::unique_ptr<uint8_t[], FreeBytes> bytes;
  size_t size = 0;
  int holders = 0;  // under the stock's lock
  FrameSlot* nextFree = nullptr;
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
  // slots rules out.
  FrameSlot* Replace(FrameSlot* old, const uint8_t* live) {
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
    }
    // Free, so nobody else reads it until it is published below.
    std::memcpy(slot->bytes.get(), live, slot->size);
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
        if (std::memcmp(before + offset, now + offset, length) != 0) Mark(column, band);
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
  return held != nullptr && changed.Allocate(height) && changedTiles.Allocate(width, height);
}

bool FrameBuffer::Grab(const uint16_t** frame) {
  bool differs = true;
  if (held && Refresh()) {
    const size_t size = FrameBytes();
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(uint16_t);
    if (!captured) {
      changed.MarkAll();
      changedTiles.MarkAll();
    } else if (trackRows) {
      differs = changed.Compare(held->bytes.get(), live, rowBytes);
      if (!trackTiles) {
        differs ? changedTiles.MarkAll() : changedTiles.MarkNone();
      } else {
        changedTiles.Compare(changed, held->bytes.get(), live, rowBytes);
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
        held = stock.Replace(held, live);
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
