// The virtual device's own bitmap font: 5 x 9 glyphs for the printable ASCII
// characters, seven rows down to the baseline and two below it for the
// descenders (g, j, p, q, y, the tails of comma and semicolon). Each glyph sits
// in a 6 x 10 cell so that neighbouring glyphs and lines never touch. Drawing
// is scaled by whole pixels; every font pixel becomes a scale x scale block.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

class VirtualDevice;

inline constexpr int kGlyphWidth = 5;
// Rows from the top of a capital to the baseline, and below it.
inline constexpr int kGlyphAscent = 7;
inline constexpr int kGlyphDescent = 2;
inline constexpr int kGlyphHeight = kGlyphAscent + kGlyphDescent;
inline constexpr int kCellWidth = kGlyphWidth + 1;
inline constexpr int kCellHeight = kGlyphHeight + 1;
inline constexpr char kFirstGlyph = 0x20;
inline constexpr char kLastGlyph = 0x7E;

// Characters outside kFirstGlyph..kLastGlyph are shown as this one.
inline constexpr char kFallbackGlyph = '?';

// Whether the font pixel at (column, row) of the glyph for `c` is set.
// Outside the glyph's 5 x 9 box nothing is set.
bool GlyphPixel(char c, int column, int row);

// The width in device pixels that `length` characters take at `scale`.
int TextWidth(int length, int scale);

// Draws the set pixels of `text` in `colour`, the first cell's top-left corner
// at (x, y); the background is left as it is. Pixels off the screen are
// dropped. Callers that share the device with other drawers hold its
// FrameLock().
void DrawText(VirtualDevice& device, int x, int y, std::string_view text, uint16_t colour,
              int scale = 1);

}  // namespace platform
