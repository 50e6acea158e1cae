#include "update/HextileEncoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "update/RowCompare.h"
#include "update/TranslatePixels.h"

namespace quillora {

namespace {

using namespace hextile;

// Subencoding bits of a Hextile tile.
constexpr uint8_t kRaw = 1;
constexpr uint8_t kBackgroundSpecified = 2;
constexpr uint8_t kForegroundSpecified = 4;
constexpr uint8_t kAnySubrects = 8;
constexpr uint8_t kSubrectsColoured = 16;

// The subrectangle search gives up when its count reaches these; the tile
// then goes raw. A coloured subrectangle costs B + 2 bytes, so past 127 of
// them the raw form is the smaller one; the count byte caps two colours.
constexpr int kColouredGiveUp = 128;
constexpr int kTwoColourGiveUp = 255;

// One tile, read where it lies, with no copy: row y starts y x stride bytes
// after the first. Row masks read every row as 17 pixels (16, and the
// right-hand neighbour of the 16th) and discard the columns past the tile's
// width; in a narrow tile the read runs on into the next frame row.
template <typename Pixel>
struct Tile {
  const uint8_t* first = nullptr;
  size_t stride = 0;
  int width = 0;
  int height = 0;
  int column = 0;  // of its first pixel, in the row of tiles

  static constexpr size_t kRowRead = (kTileSize + 1) * sizeof(Pixel);

  const uint8_t* Row(int y) const { return first + static_cast<size_t>(y) * stride; }
  Pixel At(int x, int y) const { return Load<Pixel>(Row(y) + static_cast<size_t>(x) * sizeof(Pixel)); }
  RowPixels<Pixel> Pixels(int y) const { return RowPixels<Pixel>::At(Row(y)); }
  // Each pixel's right-hand neighbour, in the pixel's place.
  RowPixels<Pixel> RightNeighbours(int y) const { return RowPixels<Pixel>::At(Row(y) + sizeof(Pixel)); }
  RowBits Columns() const { return LowBits(width); }
};

// A tile whose row reads would run past the end of the frame (the last
// tile, and in frames narrower than a row read a few before it) is copied
// here first, rows 16 pixels apart with room for the last row's 17th pixel.
// Zeroed before its first use, so no read finds memory that was never
// written; not when it is made, since most rows of tiles never use it.
template <typename Pixel>
class TileCopy {
 public:
  Tile<Pixel> Of(const Tile<Pixel>& tile) {
    if (!zeroed) {
      bytes.fill(0);
      zeroed = true;
    }
    const size_t rowBytes = static_cast<size_t>(tile.width) * sizeof(Pixel);
    for (int y = 0; y < tile.height; ++y) std::memcpy(&bytes[static_cast<size_t>(y) * kStride], tile.Row(y), rowBytes);
    return {bytes.data(), kStride, tile.width, tile.height, tile.column};
  }

 private:
  static constexpr size_t kStride = kTileSize * sizeof(Pixel);
  // Aligned as the pixels, which a translation reads as words.
  alignas(Pixel) std::array<uint8_t, (kTilePixels + 1) * sizeof(Pixel)> bytes;
  bool zeroed = false;
};

// Writes one pixel value as it stands in the frame: B bytes, frame byte order.
template <typename Pixel>
uint8_t* Put(uint8_t* pos, Pixel value) {
  std::memcpy(pos, &value, sizeof value);
  return pos + sizeof value;
}

enum class Colours { kOne, kTwo, kMore };

template <typename Pixel>
struct TileAnalysis {
  Colours colours;
  Pixel background;
  Pixel foreground;
  // Per row, the columns that are not background; with more colours, only
  // the rows before the third colour's row, which the mask search finishes.
  RowMasks foreign;
  int foreignRows;
};

// Scan order: colour one is the first pixel, colour two the first that
// differs, and a third colour ends the scan, so the counts cover only what
// was scanned before it. Colour two wins ties for the background. Each row is
// loaded once and compared with both colours, up to the third colour.
template <typename Pixel>
TileAnalysis<Pixel> AnalyseTile(const Tile<Pixel>& tile) {
  const RowBits columns = tile.Columns();
  const Pixel one = tile.At(0, 0);
  const auto oneRow = RowPixels<Pixel>::Filled(one);
  TileAnalysis<Pixel> analysis{Colours::kOne, one, one, {}, tile.height};
  // Rows of colour one four at a time, one narrowing and one branch for the
  // four: a one-colour tile takes four, and the row that differs is found
  // again row by row.
  int y = 0;
  constexpr int kRowGroup = 4;
  while (y + kRowGroup <= tile.height &&
         (columns & ~RowPixels<Pixel>::MatchesInRows(tile.Row(y), tile.stride, kRowGroup, oneRow)) == 0) {
    y += kRowGroup;
  }
  unsigned notOne = 0;
  while (y < tile.height && (notOne = columns & ~tile.Pixels(y).Matches(oneRow)) == 0) ++y;
  if (y == tile.height) return analysis;

  const Pixel two = tile.At(std::countr_zero(notOne), y);
  const auto twoRow = RowPixels<Pixel>::Filled(two);
  // Until the background is known, `foreign` holds what is not colour one.
  // Every pixel scanned before a third colour is one or two, so counting
  // colour two gives both counts, and in those rows the pixels that are not
  // colour one are colour two.
  RowMasks& foreign = analysis.foreign;
  MatchCounter<Pixel> twos(tile.width);
  int twoBeforeThird = 0;  // in the row of the third colour
  int scanned = tile.width * tile.height;
  for (; y < tile.height; ++y) {
    const RowPixels<Pixel> pixels = tile.Pixels(y);
    const auto isTwo = static_cast<RowBits>(pixels.Matches(twoRow) & columns);
    const auto isNotOne = static_cast<RowBits>(columns & ~pixels.Matches(oneRow));
    const unsigned third = isNotOne & ~isTwo;
    if (third != 0) {
      scanned = y * tile.width + std::countr_zero(third);
      twoBeforeThird = CountBits(uint64_t{static_cast<RowBits>(isTwo & LowBits(std::countr_zero(third)))});
      break;
    }
    foreign[y] = isNotOne;
    twos.Add(pixels, twoRow);
  }
  const int countTwo = twos.Total() + twoBeforeThird;
  const bool oneIsBackground = scanned - countTwo > countTwo;
  analysis.colours = y < tile.height ? Colours::kMore : Colours::kTwo;
  analysis.background = oneIsBackground ? one : two;
  analysis.foreground = oneIsBackground ? two : one;
  analysis.foreignRows = y;
  // The rows of colour one before the first that differs hold no colour two.
  if (!oneIsBackground) {
    for (int row = 0; row < y; ++row) foreign[row] = static_cast<RowBits>(columns & ~foreign[row]);
  }
  return analysis;
}

// What the subrectangle search reads, one mask per row:
// - foreign: the columns that are not background, where rectangles start;
// - right: columns where a rectangle may widen to the next column;
// - down: columns where a rectangle may grow to the next row. The last row
//   has none, which stops every rectangle inside the tile.
struct SearchMasks {
  RowMasks foreign;
  RowMasks right{};
  RowMasks down{};
};

// Two colours: every foreign pixel is the foreground, so rectangles grow over
// foreign pixels.
SearchMasks TwoColourMasks(const RowMasks& foreign) {
  SearchMasks m{foreign};
  for (int y = 0; y < kTileSize; ++y) m.right[y] = static_cast<RowBits>(foreign[y] & foreign[y] >> 1);
  for (int y = 0; y + 1 < kTileSize; ++y) m.down[y] = static_cast<RowBits>(foreign[y] & foreign[y + 1]);
  return m;
}

// More colours: rectangles grow over runs of equal neighbours, right while a
// pixel equals the next, down while the row below equals the row. One pass
// over the rows finishes the foreign masks and makes these. Tiles that would
// give up are left to the search itself, which stops at the give-up count:
// counting corners row by row here cost every coloured tile of a desktop more
// than it saved the few that go raw (noise is caught before, by its first
// rows' corners).
template <typename Pixel>
void ColouredMasks(const Tile<Pixel>& tile, const TileAnalysis<Pixel>& analysis, SearchMasks& m) {
  m.foreign = analysis.foreign;
  const RowBits columns = tile.Columns();
  // The last column has no right-hand neighbour inside the tile.
  const RowBits hasRight = LowBits(tile.width - 1);
  const auto background = RowPixels<Pixel>::Filled(analysis.background);
  RowPixels<Pixel> pixels = tile.Pixels(0);
  for (int y = 0; y < tile.height; ++y) {
    if (y >= analysis.foreignRows)
      m.foreign[y] = static_cast<RowBits>(columns & ~pixels.Matches(background));
    m.right[y] = static_cast<RowBits>(pixels.Matches(tile.RightNeighbours(y)) & hasRight);
    if (y + 1 < tile.height) {
      const RowPixels<Pixel> below = tile.Pixels(y + 1);
      m.down[y] = static_cast<RowBits>(pixels.Matches(below) & columns);
      pixels = below;
    }
  }
}

// Writes one subrectangle's position and size: x and y in one byte, width - 1
// and height - 1 in the next. Plain byte stores: from an array of the two,
// GCC built one word through a high-byte register, which measured slower.
uint8_t* PutRect(uint8_t* pos, int x, int y, int w, int h) {
  *pos++ = static_cast<uint8_t>(x << 4 | y);
  *pos++ = static_cast<uint8_t>((w - 1) << 4 | (h - 1));
  return pos;
}

// A coloured subrectangle: its colour's kBytes bytes (`colour` holds them as
// a pixel value of the output, in its first kBytes bytes in memory), then its
// position and size. With 2-byte pixels on a little-endian machine the four
// bytes are one store: three stores for each of the many small rectangles of
// anti-aliased text cost more than making the word.
template <size_t kBytes>
uint8_t* PutColouredRect(uint8_t* pos, uint32_t colour, int x, int y, int w, int h) {
  if constexpr (kBytes == 2 && std::endian::native == std::endian::little) {
    const uint32_t word = (colour & 0xFFFFu) | static_cast<uint32_t>(x << 4 | y) << 16 |
                          static_cast<uint32_t>((w - 1) << 4 | (h - 1)) << 24;
    std::memcpy(pos, &word, sizeof word);
    return pos + sizeof word;
  }
  std::memcpy(pos, &colour, kBytes);
  return PutRect(pos + kBytes, x, y, w, h);
}

// Greedy single pass over the tile in scan order: every pixel that is neither
// background nor covered starts a subrectangle as wide as its colour runs in
// that row and as high as whole rows of that width keep the colour. Growing
// ignores the marks, so rectangles of one colour may overlap. Writes the count
// byte and the subrectangles at out and returns their size, or 0 when the
// count reaches its limit.
//
// The loop over rows stays, though its exit mispredicts at many row ends: one
// loop per tile over its subrectangles, the starts as one 256-bit set and each
// rectangle taking its run out of the rows it covers, gives the same bytes at
// a third of the speed on a desktop. There the next start waits for the
// rectangle's height, and the chain from one start to the next grows from a
// few operations to the whole height search; here only a new row waits for it.
template <typename Pixel, typename Growth, bool kColoured, typename Out>
size_t WriteSubrects(const Tile<Pixel>& tile, const SearchMasks& m, const Out& output, uint8_t* out) {
  constexpr int kGiveUp = kColoured ? kColouredGiveUp : kTwoColourGiveUp;
  // The SubrectMask: per row, the columns that rectangles already cover,
  // kept by the growth. Every encode keeps its own, on its stack, so encoders
  // of several connections may run at once. Only rows below the current one
  // are marked; the current row's marks are taken out of `todo`.
  Growth growth(m.down);
  uint8_t* pos = out + 1;
  int count = 0;
  for (int y = 0; y < tile.height; ++y, growth.NextRow()) {
    const uint8_t* row = tile.Row(y);
    const unsigned right = m.right[y];
    for (unsigned todo = m.foreign[y] & ~growth.Covered(); todo != 0;) {
      const int x = std::countr_zero(todo);
      // With the columns left of x filled in, the run from x ends the lowest
      // block of ones, which one carry finds: v ^ (v + 1) is every column up
      // to the run's end. The next start depends on these few operations
      // alone, not on x and w.
      const unsigned left = (todo - 1) & ~todo;
      const unsigned filled = right | left;
      const unsigned throughRun = filled ^ (filled + 1);
      const auto run = static_cast<RowBits>(throughRun & ~left);
      const int w = std::countr_zero(filled + 1) + 1 - x;
      const int h = growth.Grow(run);
      if (++count == kGiveUp) return 0;
      if constexpr (kColoured) {
        pos = PutColouredRect<Out::kBytes>(pos, output.Bytes(Load<Pixel>(row + static_cast<size_t>(x) * sizeof(Pixel))),
                                           x, y, w, h);
      } else {
        pos = PutRect(pos, x, y, w, h);
      }
      todo &= ~throughRun;
    }
  }
  out[0] = static_cast<uint8_t>(count);
  return static_cast<size_t>(pos - out);
}

// A quick look at a tile whose first row already holds three colours, as
// photographs and noise have: true when its corners alone prove that the
// search would give up, which then need not be prepared. False leaves the
// decision to the search; a tile that has few corners in its first rows is
// let go early.
template <typename Pixel>
bool TooManyCorners(const Tile<Pixel>& tile, Pixel background) {
  constexpr int kFirstRows = 4;
  constexpr int kFewCorners = kFirstRows * kTileSize / 2;
  // Before this many rows, the count cannot have reached the give-up.
  constexpr int kEarliest = (kColouredGiveUp + kTileSize - 1) / kTileSize;
  CornerCounter<Pixel> counter(background);
  for (int y = 0; y < tile.height; ++y) {
    counter.AddRow(tile.Row(y));
    if (y + 1 == kFirstRows && counter.Corners() < kFewCorners) return false;
    if (y + 1 >= kEarliest && counter.Corners() >= kColouredGiveUp) return true;
  }
  return false;
}

template <typename Pixel, typename Growth, typename Out>
size_t EncodeSubrects(const Tile<Pixel>& tile, const TileAnalysis<Pixel>& analysis, const Out& output, uint8_t* out) {
  if (analysis.colours == Colours::kTwo) {
    return WriteSubrects<Pixel, Growth, false>(tile, TwoColourMasks(analysis.foreign), output, out);
  }
  if (tile.width == kTileSize && analysis.foreignRows == 0 && TooManyCorners(tile, analysis.background)) return 0;
  SearchMasks masks;
  ColouredMasks(tile, analysis, masks);
  return WriteSubrects<Pixel, Growth, true>(tile, masks, output, out);
}

// Colours the previous tiles of this frame left behind for the next to reuse.
template <typename Pixel>
struct HextileState {
  Pixel background{};
  Pixel foreground{};
  bool backgroundValid = false;
  bool foregroundValid = false;
};

template <typename Pixel>
uint8_t* PutRawTile(uint8_t* pos, const Tile<Pixel>& tile) {
  // A full-width row is one fixed-size copy, which the compiler inlines; a
  // call per row cost more than the copy.
  constexpr size_t kFullRow = kTileSize * sizeof(Pixel);
  if (tile.width == kTileSize) {
    for (int y = 0; y < tile.height; ++y, pos += kFullRow) std::memcpy(pos, tile.Row(y), kFullRow);
    return pos;
  }
  const size_t rowBytes = static_cast<size_t>(tile.width) * sizeof(Pixel);
  for (int y = 0; y < tile.height; ++y, pos += rowBytes) std::memcpy(pos, tile.Row(y), rowBytes);
  return pos;
}

// How the pixel values the tiles are read in reach the output. As they are
// read: the tiles are in the viewer's format already.
template <typename Pixel>
struct AsRead {
  static constexpr size_t kBytes = sizeof(Pixel);
  void BeginRow(const uint8_t*, int, int) {}
  uint8_t* Colour(uint8_t* pos, Pixel value) const { return Put(pos, value); }
  // The value's bytes as they stand in memory, in a word's first kBytes.
  uint32_t Bytes(Pixel value) const {
    uint32_t bytes = 0;
    std::memcpy(&bytes, &value, sizeof value);
    return bytes;
  }
  uint8_t* RawTile(uint8_t* pos, const Tile<Pixel>& tile) const { return PutRawTile(pos, tile); }
};

// Translated: the tiles are the captured 5-6-5 pixels, in a format that
// keeps distinct colours distinct, so which pixels are equal, and with it
// every choice of the encoder, is the same before and after translation.
// Only the colours written go through the format, kBytes each; a raw tile
// takes its pixels from its row of tiles, translated once into `scratch`
// when the row's first raw tile needs it (most rows of a desktop need none).
template <size_t kOutBytes>
class Translated {
 public:
  static constexpr size_t kBytes = kOutBytes;

  Translated(const PixelTranslator& pixelTranslator, std::span<uint8_t> rowScratch)
      : translator(pixelTranslator), scratch(rowScratch) {}

  void BeginRow(const uint8_t* rows, int rowWidth, int rowHeight) {
    source = rows;
    width = rowWidth;
    height = rowHeight;
    ready = false;
  }

  uint8_t* Colour(uint8_t* pos, uint16_t value) const {
    const uint32_t bytes = translator.One(value);
    std::memcpy(pos, &bytes, kBytes);
    return pos + kBytes;
  }
  uint32_t Bytes(uint16_t value) const { return translator.One(value); }

  uint8_t* RawTile(uint8_t* pos, const Tile<uint16_t>& tile) {
    const auto stride = static_cast<size_t>(width) * kBytes;
    if (!ready) {
      translator.Run(scratch.data(), reinterpret_cast<const uint16_t*>(source),
                     static_cast<size_t>(width) * static_cast<size_t>(height));
      ready = true;
    }
    const uint8_t* first = scratch.data() + static_cast<size_t>(tile.column) * kBytes;
    // As in PutRawTile: a full row is one fixed-size copy.
    constexpr size_t kFullRow = kTileSize * kBytes;
    if (tile.width == kTileSize) {
      for (int y = 0; y < tile.height; ++y, pos += kFullRow) std::memcpy(pos, first + static_cast<size_t>(y) * stride, kFullRow);
      return pos;
    }
    const size_t rowBytes = static_cast<size_t>(tile.width) * kBytes;
    for (int y = 0; y < tile.height; ++y, pos += rowBytes) std::memcpy(pos, first + static_cast<size_t>(y) * stride, rowBytes);
    return pos;
  }

 private:
  const PixelTranslator& translator;
  std::span<uint8_t> scratch;
  const uint8_t* source = nullptr;
  int width = 0, height = 0;
  bool ready = false;
};

template <typename Pixel, typename Growth, typename Out>
uint8_t* EncodeTile(const Tile<Pixel>& tile, HextileState<Pixel>& state, Out& output, uint8_t* pos) {
  uint8_t* const subencoding = pos++;
  *subencoding = 0;
  const TileAnalysis<Pixel> analysis = AnalyseTile(tile);
  if (!state.backgroundValid || analysis.background != state.background) {
    *subencoding |= kBackgroundSpecified;
    pos = output.Colour(pos, analysis.background);
    state.background = analysis.background;
    state.backgroundValid = true;
  }
  if (analysis.colours == Colours::kOne) return pos;

  *subencoding |= kAnySubrects;
  if (analysis.colours == Colours::kMore) {
    *subencoding |= kSubrectsColoured;
    state.foregroundValid = false;
  } else if (!state.foregroundValid || analysis.foreground != state.foreground) {
    *subencoding |= kForegroundSpecified;
    pos = output.Colour(pos, analysis.foreground);
    state.foreground = analysis.foreground;
    state.foregroundValid = true;
  }
  const size_t written = EncodeSubrects<Pixel, Growth>(tile, analysis, output, pos);
  if (written != 0) return pos + written;

  // Too many subrectangles: the tile goes raw over whatever it wrote, and the
  // viewer keeps no colour from it.
  pos = subencoding;
  *pos++ = kRaw;
  state.backgroundValid = false;
  state.foregroundValid = false;
  return output.RawTile(pos, tile);
}

// One row of tiles, left to right; edge tiles take what is left. Tiles are
// read in place; a narrow tile's row reads run on into the next frame row,
// whose pixels the masks discard. `readable` bytes from `rows` on may be read.
template <typename Pixel, typename Growth, typename Out>
uint8_t* EncodeTileRow(const uint8_t* rows, size_t readable, int width, int height,
                       HextileState<Pixel>& state, Out& output, uint8_t* pos) {
  const size_t stride = static_cast<size_t>(width) * sizeof(Pixel);
  const size_t lastRow = static_cast<size_t>(height - 1) * stride;
  TileCopy<Pixel> copy;
  output.BeginRow(rows, width, height);
  for (int x = 0; x < width; x += kTileSize) {
    const size_t offset = static_cast<size_t>(x) * sizeof(Pixel);
    Tile<Pixel> tile{rows + offset, stride, std::min(kTileSize, width - x), height, x};
    if (offset + lastRow + Tile<Pixel>::kRowRead > readable) tile = copy.Of(tile);
    pos = EncodeTile<Pixel, Growth>(tile, state, output, pos);
  }
  return pos;
}

// The one Hextile algorithm; Pixel is an unsigned word of the pixel's size.
// Tiles go in rows from the top.
template <typename Pixel, typename Growth, typename Out = AsRead<Pixel>>
size_t EncodeHextile(const uint8_t* frame, int width, int height, uint8_t* out, Out output = {}) {
  const size_t stride = static_cast<size_t>(width) * sizeof(Pixel);
  const size_t frameBytes = stride * static_cast<size_t>(height);
  HextileState<Pixel> state;
  uint8_t* pos = out;
  for (int y = 0; y < height; y += kTileSize) {
    const size_t offset = static_cast<size_t>(y) * stride;
    pos = EncodeTileRow<Pixel, Growth>(frame + offset, frameBytes - offset, width, std::min(kTileSize, height - y),
                                       state, output, pos);
  }
  return static_cast<size_t>(pos - out);
}

// Frames of up to this many tiles grow their rectangles in the loop: a
// predictor holds the branches of so few tiles when the screen changes
// little from frame to frame, and the loop is then the faster (a 240 x 320
// screen has 300 tiles); larger frames take the growth without that branch.
#ifndef QUILLORA_HEXTILE_LOOP_TILES
#define QUILLORA_HEXTILE_LOOP_TILES 1024
#endif
constexpr size_t kLoopGrowthTiles = QUILLORA_HEXTILE_LOOP_TILES;

bool LoopGrowthFor(int width, int height) {
  auto tiles = [](int pixels) { return (static_cast<size_t>(pixels) + kTileSize - 1) / kTileSize; };
  return tiles(width) * tiles(height) <= kLoopGrowthTiles;
}

template <typename Pixel, typename Out = AsRead<Pixel>>
size_t EncodeHextileFor(const uint8_t* frame, int width, int height, uint8_t* out, Out output = {}) {
  if (LoopGrowthFor(width, height)) return EncodeHextile<Pixel, LoopGrowth>(frame, width, height, out, output);
  return EncodeHextile<Pixel, DownGrowth>(frame, width, height, out, output);
}

// The most a tile of `pixels` pixels can take: raw; a background, a count and
// 127 coloured subrectangles (written before a give-up); or two colours with
// subrectangles, never more than the foreground's pixels, at most half.
size_t TileWorstCase(int pixels, int bytesPerPixel) {
  const auto p = static_cast<size_t>(pixels);
  const auto b = static_cast<size_t>(bytesPerPixel);
  const size_t raw = 1 + p * b;
  const size_t coloured = 2 + b + std::min<size_t>(kColouredGiveUp - 1, p) * (2 + b);
  const size_t twoColours = 2 + 2 * b + 2 * (p / 2);
  return std::max({raw, coloured, twoColours});
}

}  // namespace

size_t HextileBufferSize(int width, int height, int bytesPerPixel) {
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return 0;
  // Tiles come in at most four shapes: full, short last column, short last
  // row, and the corner.
  const int fullColumns = width / kTileSize, lastWidth = width % kTileSize;
  const int fullRows = height / kTileSize, lastHeight = height % kTileSize;
  auto tiles = [&](int columns, int tileWidth, int rows, int tileHeight) {
    return static_cast<size_t>(columns) * static_cast<size_t>(rows) *
           TileWorstCase(tileWidth * tileHeight, bytesPerPixel);
  };
  return tiles(fullColumns, kTileSize, fullRows, kTileSize) + tiles(lastWidth ? 1 : 0, lastWidth, fullRows, kTileSize) +
         tiles(fullColumns, kTileSize, lastHeight ? 1 : 0, lastHeight) +
         tiles(lastWidth ? 1 : 0, lastWidth, lastHeight ? 1 : 0, lastHeight);
}

size_t EncodeHextile8(const uint8_t* frame, int width, int height, uint8_t* out) {
  return EncodeHextileFor<uint8_t>(frame, width, height, out);
}
size_t EncodeHextile16(const uint8_t* frame, int width, int height, uint8_t* out) {
  return EncodeHextileFor<uint16_t>(frame, width, height, out);
}
size_t EncodeHextile32(const uint8_t* frame, int width, int height, uint8_t* out) {
  return EncodeHextileFor<uint32_t>(frame, width, height, out);
}

HextileRowEncoder::HextileRowEncoder(int bytesPerPixel, int frameWidth, int frameHeight)
    : pixelBytes(bytesPerPixel), loopGrowth(LoopGrowthFor(frameWidth, frameHeight)) {}

size_t HextileRowEncoder::Encode(const uint8_t* rows, size_t readable, int width, int height,
                                 uint8_t* out) {
  if (width <= 0 || height <= 0 || height > kTileSize) return 0;
  auto encode = [&]<typename Pixel>(Pixel) {
    HextileState<Pixel> state{static_cast<Pixel>(background), static_cast<Pixel>(foreground),
                              backgroundValid, foregroundValid};
    AsRead<Pixel> asRead;
    const uint8_t* end = loopGrowth ? EncodeTileRow<Pixel, LoopGrowth>(rows, readable, width, height, state, asRead, out)
                                    : EncodeTileRow<Pixel, DownGrowth>(rows, readable, width, height, state, asRead, out);
    background = state.background;
    foreground = state.foreground;
    backgroundValid = state.backgroundValid;
    foregroundValid = state.foregroundValid;
    return static_cast<size_t>(end - out);
  };
  switch (pixelBytes) {
    case 1:
      return encode(uint8_t{});
    case 2:
      return encode(uint16_t{});
    case 4:
      return encode(uint32_t{});
    default:
      return 0;
  }
}

HextileFrameEncoder HextileFor(int bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1: return EncodeHextile8;
    case 2: return EncodeHextile16;
    case 4: return EncodeHextile32;
    default: return nullptr;
  }
}

namespace {
// A tile's row reads take 17 pixels: past the last tile of a row of tiles
// by as many.
constexpr size_t kReadPast = hextile::kTileSize + 1;
}  // namespace

size_t HextileScratchSize(int width, const PixelFormat& format) {
  if (width <= 0 || !CanTranslate(format.bitsPerPixel)) return 0;
  const auto rowPixels = static_cast<size_t>(width) * hextile::kTileSize + kReadPast;
  return rowPixels * static_cast<size_t>(format.BytesPerPixel());
}

size_t TranslateAndEncodeHextile(std::span<const uint16_t> frame, int width, int height,
                                 const PixelFormat& format, std::span<uint8_t> scratch,
                                 uint8_t* out, HextilePath path) {
  HextileRowEncoder encoder(format.BytesPerPixel(), width, height);
  if (!CanTranslate(format.bitsPerPixel) || !encoder.Valid() || width <= 0 || height <= 0) return 0;
  const auto stride = static_cast<size_t>(width);
  if (frame.size() / stride < static_cast<size_t>(height)) return 0;
  const bool copy = TranslationIsCopy(format);
  if (!copy && scratch.size() < HextileScratchSize(width, format)) return 0;

  const auto bytesPerPixel = static_cast<size_t>(format.BytesPerPixel());
  const auto frameBytes = static_cast<size_t>(height) * stride * sizeof(uint16_t);
  const auto* captured = reinterpret_cast<const uint8_t*>(frame.data());
  if (!copy && path == HextilePath::kChosen) {
    const PixelTranslator translator(format);
    if (translator.KeepsColoursApart() && bytesPerPixel == 2) {
      return EncodeHextileFor<uint16_t>(captured, width, height, out, Translated<2>(translator, scratch));
    }
    if (translator.KeepsColoursApart() && bytesPerPixel == 4) {
      return EncodeHextileFor<uint16_t>(captured, width, height, out, Translated<4>(translator, scratch));
    }
  }
  uint8_t* pos = out;
  for (int y = 0; y < height; y += hextile::kTileSize) {
    const int rows = std::min(hextile::kTileSize, height - y);
    const std::span<const uint16_t> in =
        frame.subspan(static_cast<size_t>(y) * stride, rows * stride);
    if (copy) {
      const size_t offset = static_cast<size_t>(y) * stride * sizeof(uint16_t);
      pos += encoder.Encode(captured + offset, frameBytes - offset, width, rows, pos);
      continue;
    }
    // The read past the translated rows finds zeros, never bytes of an
    // earlier row or memory that was never written.
    const size_t translated = in.size() * bytesPerPixel;
    TranslatePixels(scratch.first(translated), in, format);
    std::memset(scratch.data() + translated, 0, kReadPast * bytesPerPixel);
    pos += encoder.Encode(scratch.data(), translated + kReadPast * bytesPerPixel, width, rows, pos);
  }
  return static_cast<size_t>(pos - out);
}


size_t HextileEncoder::MaxBytes(int width, int height, const PixelFormat& format) const {
  if (width <= 0 || height <= 0 || !CanTranslate(format.bitsPerPixel)) return 0;
  return HextileBufferSize(width, height, format.BytesPerPixel());
}

std::optional<size_t> HextileEncoder::Encode(std::span<const uint16_t> frame, int width,
                                             int height, const PixelFormat& format,
                                             EncodeScratch& scratch, std::span<uint8_t> out) {
  if (!FramePixels(frame, width, height) || !CanTranslate(format.bitsPerPixel)) {
    return std::nullopt;
  }
  if (width == 0 || height == 0) return 0;
  if (out.size() < MaxBytes(width, height, format)) return std::nullopt;
  std::span<uint8_t> rows;
  if (!TranslationIsCopy(format)) {
    rows = scratch.Take(HextileScratchSize(width, format));
    if (rows.empty()) return std::nullopt;
  }
  return TranslateAndEncodeHextile(frame, width, height, format, rows, out.data());
}

}  // namespace quillora
