// Row-compare kernels of the Hextile encoder: the 16 pixels of a tile row
// compared with another row or with one colour, one bit per column. With SSE2
// they work in vector registers; the portable twin (used elsewhere, and
// under QUILLORA_PORTABLE_ROWS, which the tests build too) gives the same
// bits from plain words.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(QUILLORA_PORTABLE_ROWS)
#include <emmintrin.h>
#endif

// The two forms carry names of their own, so a program that holds both (the
// tests of the portable twin link beside code built the other way) never
// mixes them up.
#if defined(__SSE2__) && !defined(QUILLORA_PORTABLE_ROWS)
#define QUILLORA_ROWS_FORM sse2_rows
#else
#define QUILLORA_ROWS_FORM portable_rows
#endif

namespace quillora::hextile {
inline namespace QUILLORA_ROWS_FORM {

inline constexpr int kTileSize = 16;
inline constexpr int kTilePixels = kTileSize * kTileSize;

// One bit per column of a tile row, bit x for column x; one mask per row.
using RowBits = uint16_t;
using RowMasks = std::array<RowBits, kTileSize>;

// Columns 0 to n - 1.
inline RowBits LowBits(int n) { return static_cast<RowBits>((1u << n) - 1); }

// Pixels are read from the frame as bytes: a translated frame promises no
// alignment, and what it holds are bytes. Pixel is an unsigned word of the
// pixel's size.
template <typename Pixel>
Pixel Load(const uint8_t* at) {
  Pixel value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The 16 pixels of a tile row, or one colour 16 times, held for comparing.
// Every tile compares each of its rows several times, so with SSE2 they sit
// in vector registers and a compare narrows its 16 lane results to bytes and
// gathers their top bits in one step. Elsewhere (and with
// QUILLORA_PORTABLE_ROWS, which the tests build too) they are plain words,
// and the compiler vectorises the compare as it can.
template <typename Pixel>
class RowPixels {
 public:
#if defined(__SSE2__) && !defined(QUILLORA_PORTABLE_ROWS)
  static RowPixels At(const uint8_t* row) {
    RowPixels r;
    for (size_t i = 0; i < kVectors; ++i) r.words[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row) + i);
    return r;
  }
  static RowPixels Filled(Pixel c) {
    RowPixels r;
    __m128i lanes;
    if constexpr (sizeof(Pixel) == 1) lanes = _mm_set1_epi8(static_cast<char>(c));
    if constexpr (sizeof(Pixel) == 2) lanes = _mm_set1_epi16(static_cast<short>(c));
    if constexpr (sizeof(Pixel) == 4) lanes = _mm_set1_epi32(static_cast<int>(c));
    for (__m128i& v : r.words) v = lanes;
    return r;
  }
  // Bit x set where pixel x equals pixel x of `other`.
  RowBits Matches(const RowPixels& other) const {
    __m128i equal[kVectors];
    for (size_t i = 0; i < kVectors; ++i) equal[i] = EqualLanes(words[i], other.words[i]);
    return Narrow(equal);
  }
  // Bit x set where pixel x of each of `rows` rows, `stride` bytes apart from
  // `first` on, equals pixel x of `colour`: one narrowing for all the rows.
  static RowBits MatchesInRows(const uint8_t* first, size_t stride, int rows, const RowPixels& colour) {
    __m128i equal[kVectors];
    for (__m128i& v : equal) v = _mm_set1_epi8(-1);
    for (int y = 0; y < rows; ++y, first += stride) {
      const RowPixels pixels = At(first);
      for (size_t i = 0; i < kVectors; ++i) {
        equal[i] = _mm_and_si128(equal[i], EqualLanes(pixels.words[i], colour.words[i]));
      }
    }
    return Narrow(equal);
  }

 private:
  static constexpr size_t kVectors = sizeof(Pixel);  // of 16 bytes each
  static __m128i EqualLanes(__m128i a, __m128i b) {
    if constexpr (sizeof(Pixel) == 1) return _mm_cmpeq_epi8(a, b);
    if constexpr (sizeof(Pixel) == 2) return _mm_cmpeq_epi16(a, b);
    return _mm_cmpeq_epi32(a, b);
  }
  // Each pixel's compare result in a byte of its own, pixel x in byte x.
  static __m128i NarrowLanes(const __m128i (&equal)[kVectors]) {
    // Lanes are all ones or all zeros, so the saturating packs keep them.
    if constexpr (kVectors == 2) return _mm_packs_epi16(equal[0], equal[1]);
    if constexpr (kVectors == 4) {
      return _mm_packs_epi16(_mm_packs_epi32(equal[0], equal[1]), _mm_packs_epi32(equal[2], equal[3]));
    }
    return equal[0];
  }
  // The top bit of each pixel's compare result, pixel x in bit x.
  static RowBits Narrow(const __m128i (&equal)[kVectors]) {
    return static_cast<RowBits>(_mm_movemask_epi8(NarrowLanes(equal)));
  }
  template <typename>
  friend class CornerCounter;
  template <typename>
  friend class MatchCounter;
  // A plain array: std::array would drop the vector type's attributes.
  __m128i words[kVectors];
#else
  static RowPixels At(const uint8_t* row) {
    RowPixels r;
    std::memcpy(r.words.data(), row, sizeof r.words);
    return r;
  }
  static RowPixels Filled(Pixel c) {
    RowPixels r;
    r.words.fill(c);
    return r;
  }
  // Bit x set where pixel x equals pixel x of `other`.
  RowBits Matches(const RowPixels& other) const {
    RowBits bits = 0;
    for (int x = 0; x < kTileSize; ++x) bits |= static_cast<RowBits>((words[x] == other.words[x]) << x);
    return bits;
  }
  static RowBits MatchesInRows(const uint8_t* first, size_t stride, int rows, const RowPixels& colour) {
    RowBits bits = static_cast<RowBits>(~0u);
    for (int y = 0; y < rows; ++y, first += stride) bits &= At(first).Matches(colour);
    return bits;
  }

 private:
  std::array<Pixel, kTileSize> words;
#endif
};

// Bits set in a 64-bit word, by halving steps: std::popcount is a library
// call where the target has no instruction for it.
inline int CountBits(uint64_t v) {
  v -= (v >> 1) & 0x5555555555555555u;
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((v * 0x0101010101010101u) >> 56);
}

// Rows i to i + 3 in one word, row i + k in bits 16k to 16k + 15.
inline uint64_t FourRows(const RowMasks& rows, int i) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t word;
    std::memcpy(&word, &rows[static_cast<size_t>(i)], sizeof word);
    return word;
  }
  return uint64_t{rows[i]} | uint64_t{rows[i + 1]} << 16 | uint64_t{rows[i + 2]} << 32 | uint64_t{rows[i + 3]} << 48;
}

inline int CountBits(const RowMasks& rows) {
  int total = 0;
  for (int i = 0; i < kTileSize; i += 4) total += CountBits(FourRows(rows, i));
  return total;
}

// Counts the pixels of a tile's rows that equal a colour, in columns 0 to
// width - 1. With SSE2 without a count of bits per row: each row's compare
// results are subtracted as bytes (at most 16 rows, so a byte holds its
// column's count) and the columns summed once, at the end.
template <typename Pixel>
class MatchCounter {
 public:
#if defined(__SSE2__) && !defined(QUILLORA_PORTABLE_ROWS)
  explicit MatchCounter(int width)
      : columns(_mm_cmplt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                               _mm_set1_epi8(static_cast<char>(width)))) {}

  void Add(const RowPixels<Pixel>& pixels, const RowPixels<Pixel>& colour) {
    __m128i equal[RowPixels<Pixel>::kVectors];
    for (size_t i = 0; i < RowPixels<Pixel>::kVectors; ++i) {
      equal[i] = RowPixels<Pixel>::EqualLanes(pixels.words[i], colour.words[i]);
    }
    counts = _mm_sub_epi8(counts, RowPixels<Pixel>::NarrowLanes(equal));
  }

  int Total() const {
    const __m128i sums = _mm_sad_epu8(_mm_and_si128(counts, columns), _mm_setzero_si128());
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
  }

 private:
  __m128i columns;
  __m128i counts = _mm_setzero_si128();
#else
  explicit MatchCounter(int width) : columns(LowBits(width)) {}

  void Add(const RowPixels<Pixel>& pixels, const RowPixels<Pixel>& colour) {
    total += CountBits(uint64_t{static_cast<RowBits>(pixels.Matches(colour) & columns)});
  }

  int Total() const { return total; }

 private:
  RowBits columns;
  int total = 0;
#endif
};

// The downward growth of the subrectangle search, row by row down a tile: a
// run of columns in the current row grows over each following row in whose
// down mask (the columns that equal the row below) it lies whole, and marks
// the columns it takes in the rows it grows into as covered. The last row's
// down mask must be empty, which stops every run inside the tile.
//
// As a loop over the rows below, the marks in plain words: the fastest where
// the branch predictor knows the tiles, as it learns those of a small screen
// that changes little from one frame to the next.
class LoopGrowth {
 public:
  explicit LoopGrowth(const RowMasks& downMasks) : down(downMasks) {}

  // The height of the rectangle that `run` (not empty) of the current row
  // starts, the current row included; the rows below it that it takes get
  // `run` in their covered marks.
  int Grow(RowBits run) {
    int h = 1;
    while ((down[row + h - 1] & run) == run) {
      covered[row + h] |= run;
      ++h;
    }
    return h;
  }

  // The covered marks of the current row.
  RowBits Covered() const { return covered[row]; }
  void NextRow() { ++row; }

 private:
  const RowMasks& down;
  RowMasks covered{};
  int row = 0;
};

#if defined(__SSE2__) && !defined(QUILLORA_PORTABLE_ROWS)
// The same growth without a branch that depends on how far a run grows: the
// rows it lies whole in are found for all rows at once and the marks set in
// vectors. The heights of glyph strokes follow no pattern a predictor could
// learn over the many tiles of a large screen, where a loop over the rows
// cost a misprediction for most rectangles.
class DownGrowth {
 public:
  explicit DownGrowth(const RowMasks& downMasks)
      : down(downMasks), down0(_mm_loadu_si128(reinterpret_cast<const __m128i*>(downMasks.data()))),
        down1(_mm_loadu_si128(reinterpret_cast<const __m128i*>(downMasks.data() + 8))) {}

  // The height of the rectangle that `run` (not empty) of the current row
  // starts, the current row included; the rows below it that it takes get
  // `run` in their covered marks.
  int Grow(RowBits run) {
    // The next row's marks, which the next row's scan waits for, in plain
    // words: a short chain. The rows after it through the vectors, which
    // have a row's time to finish.
    if ((down[row] & run) == run) next |= run;
    const __m128i runs = _mm_set1_epi16(static_cast<short>(run));
    const __m128i whole0 = _mm_cmpeq_epi16(_mm_and_si128(down0, runs), runs);
    const __m128i whole1 = _mm_cmpeq_epi16(_mm_and_si128(down1, runs), runs);
    // Bit k: the run lies whole in the down mask of row k (absolute).
    const auto whole = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(whole0, whole1)));
    const int below = std::countr_zero(~(whole >> row));
    // Rows row + 2 to row + below, relative to the current one: lanes 2 to below.
    const __m128i* lanes = kTaken.lanes[below];
    pending0 = _mm_or_si128(pending0, _mm_and_si128(_mm_load_si128(lanes), runs));
    pending1 = _mm_or_si128(pending1, _mm_and_si128(_mm_load_si128(lanes + 1), runs));
    return below + 1;
  }

  // The covered marks of the current row.
  RowBits Covered() const { return current; }

  // On to the next row: its marks are this row's words and what rows above
  // it left in the vectors; the marks move down a lane.
  void NextRow() {
    current = static_cast<RowBits>(next | static_cast<unsigned>(_mm_extract_epi16(later0, 1)));
    next = 0;
    const __m128i all0 = _mm_or_si128(later0, pending0);
    const __m128i all1 = _mm_or_si128(later1, pending1);
    later0 = _mm_or_si128(_mm_srli_si128(all0, 2), _mm_slli_si128(all1, 14));
    later1 = _mm_srli_si128(all1, 2);
    pending0 = _mm_setzero_si128();
    pending1 = _mm_setzero_si128();
    ++row;
  }

 private:
  // For each count of rows below, all ones in lanes 2 to that count: the
  // rows after the next that a rectangle takes, the current row in lane 0.
  struct TakenLanes {
    alignas(16) __m128i lanes[kTileSize][2];
    TakenLanes() {
      for (int below = 0; below < kTileSize; ++below) {
        alignas(16) std::array<uint16_t, kTileSize> words{};
        for (int lane = 2; lane <= below; ++lane) words[static_cast<size_t>(lane)] = 0xFFFF;
        lanes[below][0] = _mm_load_si128(reinterpret_cast<const __m128i*>(words.data()));
        lanes[below][1] = _mm_load_si128(reinterpret_cast<const __m128i*>(words.data() + 8));
      }
    }
  };
  static inline const TakenLanes kTaken;
  const RowMasks& down;
  __m128i down0, down1;
  RowBits current = 0;  // the current row's marks
  unsigned next = 0;    // the next row's, from rectangles of the current row
  // Marks of rows row to row + 15 (the current row in lane 0) from the rows
  // above the current one, and those the current row's rectangles add two
  // rows down and further.
  __m128i later0 = _mm_setzero_si128(), later1 = _mm_setzero_si128();
  __m128i pending0 = _mm_setzero_si128(), pending1 = _mm_setzero_si128();
  int row = 0;
};
#else
// Without vectors, the loop.
using DownGrowth = LoopGrowth;
#endif

// Counts, row by row down a full-width tile, the corners of a colour other
// than `background`: pixels that differ from the background, from their
// left-hand neighbour (none in column 0) and from the pixel above (none in
// the first row). Every uniform rectangle over a corner starts at it, so a
// tile with n corners needs at least n subrectangles. Rows are read as 17
// pixels, like the masks of a tile: the 17th is the next column's first.
template <typename Pixel>
class CornerCounter {
 public:
#if defined(__SSE2__) && !defined(QUILLORA_PORTABLE_ROWS)
  explicit CornerCounter(Pixel background) : ground(RowPixels<Pixel>::Filled(background)) {}

  void AddRow(const uint8_t* row) {
    const RowPixels<Pixel> pixels = RowPixels<Pixel>::At(row);
    const RowPixels<Pixel> right = RowPixels<Pixel>::At(row + sizeof(Pixel));
    __m128i notCorner[kVectors];
    for (size_t i = 0; i < kVectors; ++i) {
      notCorner[i] = _mm_or_si128(EqualLanes(pixels.words[i], ground.words[i]),
                                  EqualLanes(pixels.words[i], above.words[i]));
    }
    // Pixel x equals its left-hand neighbour where pixel x - 1 equals its
    // right-hand one: the compare moved up one lane, across the vectors, with
    // nothing into lane 0.
    __m128i sameAsRight[kVectors];
    for (size_t i = 0; i < kVectors; ++i) sameAsRight[i] = EqualLanes(pixels.words[i], right.words[i]);
    for (size_t i = 0; i < kVectors; ++i) {
      __m128i left = _mm_slli_si128(sameAsRight[i], sizeof(Pixel));
      if (i > 0) left = _mm_or_si128(left, _mm_srli_si128(sameAsRight[i - 1], 16 - sizeof(Pixel)));
      notCorner[i] = _mm_or_si128(notCorner[i], left);
    }
    // Row 0 has nothing above: `above` starts as the background, which any
    // pixel it matches is excluded by already.
    above = pixels;
    // One byte per pixel, 0 or -1: subtracting counts the pixels that are no
    // corner, at most 16 in a byte.
    notCorners = _mm_sub_epi8(notCorners, RowPixels<Pixel>::NarrowLanes(notCorner));
    ++rows;
  }

  int Corners() const {
    const __m128i sums = _mm_sad_epu8(notCorners, _mm_setzero_si128());
    const int counted = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    return rows * kTileSize - counted;
  }

 private:
  static constexpr size_t kVectors = RowPixels<Pixel>::kVectors;
  static __m128i EqualLanes(__m128i a, __m128i b) { return RowPixels<Pixel>::EqualLanes(a, b); }
  RowPixels<Pixel> ground;
  RowPixels<Pixel> above = ground;
  __m128i notCorners = _mm_setzero_si128();
  int rows = 0;
#else
  explicit CornerCounter(Pixel background) : ground(RowPixels<Pixel>::Filled(background)) {}

  void AddRow(const uint8_t* row) {
    const RowPixels<Pixel> pixels = RowPixels<Pixel>::At(row);
    const auto sameAsLeft = static_cast<RowBits>(pixels.Matches(RowPixels<Pixel>::At(row + sizeof(Pixel))) << 1);
    const auto corners = static_cast<RowBits>(~(pixels.Matches(ground) | pixels.Matches(above) | sameAsLeft));
    above = pixels;
    count += CountBits(corners);
  }

  int Corners() const { return count; }

 private:
  RowPixels<Pixel> ground;
  RowPixels<Pixel> above = ground;
  int count = 0;
#endif
};

}  // namespace QUILLORA_ROWS_FORM
}  // namespace quillora::hextile

#undef QUILLORA_ROWS_FORM
