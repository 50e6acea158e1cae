#include "update/Encoders.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "update/PixelFormat.h"

namespace quillora {

namespace {

constexpr int kTileSize = 16;
constexpr int kTilePixels = kTileSize * kTileSize;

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

// One bit per column of a tile row, bit x for column x.
using RowBits = uint16_t;
constexpr RowBits kBit[kTileSize] = {1 << 0, 1 << 1, 1 << 2,  1 << 3,  1 << 4,  1 << 5,  1 << 6,  1 << 7,
                                     1 << 8, 1 << 9, 1 << 10, 1 << 11, 1 << 12, 1 << 13, 1 << 14, 1 << 15};

RowBits SpanBits(int x, int width) { return static_cast<RowBits>(((1u << width) - 1) << x); }

// The pixels of the current tile that a subrectangle already covers, one row
// mask per tile row. Every encode keeps its own, on its stack, so encoders of
// several connections may run at once.
struct SubrectMask {
  std::array<RowBits, kTileSize> rows{};

  // Marks columns `run` of rows y to y + h - 1.
  void Add(int y, int h, RowBits run) {
    for (int r = y; r < y + h; ++r) rows[r] |= run;
  }
};

// Bit x set where row[x] equals c, or where a[x] equals b[x], for the 16
// columns of a tile row. Fixed loops of compares and one-bit selects, which
// the compiler turns into a few vector operations; kept out of line so that
// they are vectorised once, as written.
template <typename Pixel>
[[gnu::noinline]] RowBits RowMatching(const Pixel* row, Pixel c) {
  RowBits bits = 0;
  for (int x = 0; x < kTileSize; ++x) bits |= row[x] == c ? kBit[x] : RowBits{0};
  return bits;
}

template <typename Pixel>
[[gnu::noinline]] RowBits RowsEqual(const Pixel* a, const Pixel* b) {
  RowBits bits = 0;
  for (int x = 0; x < kTileSize; ++x) bits |= a[x] == b[x] ? kBit[x] : RowBits{0};
  return bits;
}

// std::popcount without a hardware instruction is a library call per use.
int CountBits(RowBits bits) {
  unsigned v = bits;
  v = v - ((v >> 1) & 0x5555u);
  v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
  v = (v + (v >> 4)) & 0x0F0Fu;
  return static_cast<int>((v + (v >> 8)) & 0x1Fu);
}

// One tile's pixels, copied out of the frame. Rows keep a stride of 16 so that
// every tile uses the same row code. An edge tile is padded to 16 x 16 with
// its first pixel, which leaves a one-colour tile one colour; row masks
// discard the padding columns.
template <typename Pixel>
struct Tile {
  int width = 0;
  int height = 0;
  // One more than the tile holds: comparing each pixel with its right-hand
  // neighbour reads one past the last row.
  std::array<Pixel, kTilePixels + 1> pixels{};

  const Pixel* Row(int y) const { return &pixels[static_cast<size_t>(y) * kTileSize]; }
  Pixel At(int x, int y) const { return Row(y)[x]; }
  RowBits Columns() const { return SpanBits(0, width); }
  RowBits Matching(int y, Pixel c) const { return static_cast<RowBits>(RowMatching(Row(y), c) & Columns()); }
  // Columns whose pixel equals the next one in the row; never the last column.
  RowBits SameAsRight(int y) const {
    return static_cast<RowBits>(RowsEqual(Row(y), Row(y) + 1) & SpanBits(0, width - 1));
  }
  // Columns whose pixel equals the one below it; none in the last row.
  RowBits SameAsBelow(int y) const {
    return y + 1 < height ? static_cast<RowBits>(RowsEqual(Row(y), Row(y + 1)) & Columns()) : RowBits{0};
  }

  void Load(const uint8_t* frame, size_t frameStride, int x0, int y0) {
    const uint8_t* src = frame + static_cast<size_t>(y0) * frameStride + static_cast<size_t>(x0) * sizeof(Pixel);
    Pixel* dst = pixels.data();
    if (width == kTileSize) {
      for (int y = 0; y < height; ++y, src += frameStride, dst += kTileSize) {
        std::memcpy(dst, src, kTileSize * sizeof(Pixel));
      }
    } else {
      for (int y = 0; y < height; ++y, src += frameStride, dst += kTileSize) {
        std::memcpy(dst, src, static_cast<size_t>(width) * sizeof(Pixel));
        std::fill(dst + width, dst + kTileSize, pixels[0]);
      }
    }
    std::fill(pixels.begin() + height * kTileSize, pixels.end(), pixels[0]);
  }

  // Whole-word compares of all 256 pixels, padding included, folded with OR.
  bool AllEqual(Pixel c) const {
    Pixel differ = 0;
    for (int i = 0; i < kTilePixels; ++i) differ |= static_cast<Pixel>(pixels[static_cast<size_t>(i)] ^ c);
    return differ == 0;
  }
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
  // For two colours: per row, the columns that are not background.
  std::array<RowBits, kTileSize> foreign;
};

// Scan order: colour one is the first pixel, colour two the first that
// differs, and a third colour ends the scan, so the counts cover only what
// was scanned before it. Colour two wins ties for the background.
template <typename Pixel>
TileAnalysis<Pixel> AnalyseTile(const Tile<Pixel>& tile) {
  const Pixel one = tile.pixels[0];
  if (tile.AllEqual(one)) return {Colours::kOne, one, one, {}};

  std::array<RowBits, kTileSize> matchOne{}, matchTwo{};
  int y = 0;
  while ((matchOne[y] = tile.Matching(y, one)) == tile.Columns()) ++y;
  const int first = std::countr_one(static_cast<unsigned>(matchOne[y]));
  const Pixel two = tile.At(first, y);
  int countOne = y * tile.width + first;
  int countTwo = 0;
  for (int x = first; y < tile.height; ++y, x = 0) {
    matchOne[y] = tile.Matching(y, one);
    matchTwo[y] = tile.Matching(y, two);
    const RowBits from = static_cast<RowBits>(tile.Columns() & ~SpanBits(0, x));
    const RowBits third = static_cast<RowBits>(from & ~(matchOne[y] | matchTwo[y]));
    // Only the pixels before a third colour count.
    const RowBits scanned = third ? static_cast<RowBits>(from & SpanBits(0, std::countr_zero(third))) : from;
    countOne += CountBits(static_cast<RowBits>(matchOne[y] & scanned));
    countTwo += CountBits(static_cast<RowBits>(matchTwo[y] & scanned));
    if (third) {
      const Pixel background = countOne > countTwo ? one : two;
      return {Colours::kMore, background, countOne > countTwo ? two : one, {}};
    }
  }
  // Two colours: every column is one or the other, so the foreground's
  // matches are the foreign columns.
  if (countOne > countTwo) return {Colours::kTwo, one, two, matchTwo};
  return {Colours::kTwo, two, one, matchOne};
}

// True when the search is bound to start at least `limit` subrectangles. A
// foreign pixel whose left and upper neighbours differ from it (or lie
// outside the tile) is the top-left corner of every uniform rectangle that
// covers it, so none started before it covers it and it starts one of its
// own. Counting these corners proves a give-up without running the search;
// noisy tiles go raw at the cost of a few mask operations.
bool StartsAtLeast(const std::array<RowBits, kTileSize>& foreign, const std::array<RowBits, kTileSize>& right,
                   const std::array<RowBits, kTileSize>& down, int height, int limit) {
  int corners = 0;
  for (int y = 0; y < height; ++y) {
    const auto sameAsLeft = static_cast<RowBits>(right[y] << 1);
    const RowBits sameAsAbove = y > 0 ? down[y - 1] : RowBits{0};
    corners += CountBits(static_cast<RowBits>(foreign[y] & ~sameAsLeft & ~sameAsAbove));
  }
  return corners >= limit;
}

// Greedy single pass over the tile in scan order: every pixel that is neither
// background nor covered starts a subrectangle as wide as its colour runs in
// that row and as high as whole rows of that width keep the colour. Growing
// ignores the marks, so rectangles of one colour may overlap. Writes the count
// byte and the subrectangles at out and returns their size, or 0 when the
// count reaches its limit.
template <typename Pixel>
size_t EncodeSubrects(const Tile<Pixel>& tile, const TileAnalysis<Pixel>& analysis, uint8_t* out) {
  const bool coloured = analysis.colours == Colours::kMore;
  const int giveUp = coloured ? kColouredGiveUp : kTwoColourGiveUp;
  std::array<RowBits, kTileSize> foreign = analysis.foreign;
  // With more colours a rectangle grows along runs of equal neighbours: right
  // while a pixel equals the next, down while the row below equals the row.
  // With two colours every foreign pixel is the foreground, and the foreign
  // masks serve for both.
  std::array<RowBits, kTileSize> right{}, down{};
  if (coloured) {
    for (int y = 0; y < tile.height; ++y) {
      foreign[y] = static_cast<RowBits>(~tile.Matching(y, analysis.background) & tile.Columns());
      right[y] = tile.SameAsRight(y);
      down[y] = tile.SameAsBelow(y);
    }
  }
  if (coloured && StartsAtLeast(foreign, right, down, tile.height, kColouredGiveUp)) return 0;

  SubrectMask covered;
  uint8_t* pos = out + 1;
  int count = 0;
  for (int y = 0; y < tile.height; ++y) {
    auto uncovered = [&] { return static_cast<RowBits>(foreign[y] & ~covered.rows[y]); };
    for (RowBits todo = uncovered(); todo != 0; todo = uncovered()) {
      const int x = std::countr_zero(todo);
      int w = 0, h = 1;
      RowBits run = 0;
      if (coloured) {
        w = 1 + std::countr_one(static_cast<unsigned>(right[y] >> x));
        run = SpanBits(x, w);
        while (y + h < tile.height && (down[y + h - 1] & run) == run) ++h;
      } else {
        w = std::countr_one(static_cast<unsigned>(foreign[y] >> x));
        run = SpanBits(x, w);
        while (y + h < tile.height && (foreign[y + h] & run) == run) ++h;
      }
      if (++count == giveUp) return 0;
      if (coloured) pos = Put(pos, tile.At(x, y));
      *pos++ = static_cast<uint8_t>(x << 4 | y);
      *pos++ = static_cast<uint8_t>((w - 1) << 4 | (h - 1));
      covered.Add(y, h, run);
    }
  }
  out[0] = static_cast<uint8_t>(count);
  return static_cast<size_t>(pos - out);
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
  const size_t rowBytes = static_cast<size_t>(tile.width) * sizeof(Pixel);
  for (int y = 0; y < tile.height; ++y, pos += rowBytes) std::memcpy(pos, tile.Row(y), rowBytes);
  return pos;
}

template <typename Pixel>
uint8_t* EncodeTile(const Tile<Pixel>& tile, HextileState<Pixel>& state, uint8_t* pos) {
  uint8_t* const subencoding = pos++;
  *subencoding = 0;
  const TileAnalysis<Pixel> analysis = AnalyseTile(tile);
  if (!state.backgroundValid || analysis.background != state.background) {
    *subencoding |= kBackgroundSpecified;
    pos = Put(pos, analysis.background);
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
    pos = Put(pos, analysis.foreground);
    state.foreground = analysis.foreground;
    state.foregroundValid = true;
  }
  const size_t written = EncodeSubrects(tile, analysis, pos);
  if (written != 0) return pos + written;

  // Too many subrectangles: the tile goes raw over whatever it wrote, and the
  // viewer keeps no colour from it.
  pos = subencoding;
  *pos++ = kRaw;
  state.backgroundValid = false;
  state.foregroundValid = false;
  return PutRawTile(pos, tile);
}

// The one Hextile algorithm; Pixel is an unsigned word of the pixel's size.
// Tiles go in rows from the top, left to right; edge tiles take what is left.
template <typename Pixel>
size_t EncodeHextile(const uint8_t* frame, int width, int height, uint8_t* out) {
  const size_t stride = static_cast<size_t>(width) * sizeof(Pixel);
  HextileState<Pixel> state;
  Tile<Pixel> tile;
  uint8_t* pos = out;
  for (int y = 0; y < height; y += kTileSize) {
    tile.height = std::min(kTileSize, height - y);
    for (int x = 0; x < width; x += kTileSize) {
      tile.width = std::min(kTileSize, width - x);
      tile.Load(frame, stride, x, y);
      pos = EncodeTile(tile, state, pos);
    }
  }
  return static_cast<size_t>(pos - out);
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

using HextileEncoder = size_t (*)(const uint8_t*, int, int, uint8_t*);

HextileEncoder HextileFor(int bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1: return EncodeHextile8;
    case 2: return EncodeHextile16;
    case 4: return EncodeHextile32;
    default: return nullptr;
  }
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

size_t EncodeRaw(const uint8_t* translated, int width, int height, int bytesPerPixel, const uint8_t** result) {
  *result = translated;
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bytesPerPixel);
}

size_t EncodeHextile8(const uint8_t* frame, int width, int height, uint8_t* out) {
  return EncodeHextile<uint8_t>(frame, width, height, out);
}
size_t EncodeHextile16(const uint8_t* frame, int width, int height, uint8_t* out) {
  return EncodeHextile<uint16_t>(frame, width, height, out);
}
size_t EncodeHextile32(const uint8_t* frame, int width, int height, uint8_t* out) {
  return EncodeHextile<uint32_t>(frame, width, height, out);
}

EncodedFrame EncodedFrame::View(std::span<const uint8_t> bytes, uint8_t encoding) {
  EncodedFrame frame;
  frame.bytes_ = bytes;
  frame.encoding_ = encoding;
  frame.valid_ = true;
  return frame;
}

EncodedFrame EncodedFrame::Own(std::unique_ptr<uint8_t[]> buffer, size_t size, uint8_t encoding) {
  EncodedFrame frame;
  frame.owned_ = std::move(buffer);
  frame.bytes_ = {frame.owned_.get(), size};
  frame.encoding_ = encoding;
  frame.valid_ = true;
  return frame;
}

EncodedFrame EncodeFrame(uint8_t encoding, std::span<const uint8_t> translated, int bytesPerPixel, int width,
                         int height) {
  const HextileEncoder hextile = HextileFor(bytesPerPixel);
  if (!hextile || width < 0 || height < 0) return {};
  const size_t frameBytes =
      static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bytesPerPixel);
  if (translated.size() < frameBytes) return {};

  if (encoding == kEncodingHextile) {
    const size_t capacity = HextileBufferSize(width, height, bytesPerPixel);
    // Every byte sent is written by the encoder, so the buffer is not zeroed.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[capacity]);
    if (!buffer) return {};
    const size_t size = hextile(translated.data(), width, height, buffer.get());
    return EncodedFrame::Own(std::move(buffer), size, kEncodingHextile);
  }
  // Raw, and any number without an encoder: the rectangle header must then
  // say Raw, or the viewer would misread the pixel data.
  const uint8_t* raw = nullptr;
  const size_t size = EncodeRaw(translated.data(), width, height, bytesPerPixel, &raw);
  return EncodedFrame::View({raw, size}, kEncodingRaw);
}

}  // namespace quillora
