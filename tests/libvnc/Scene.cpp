#include "Scene.h"

#include <array>
#include <mutex>
#include <sstream>

namespace quillora::test {

namespace {

constexpr int kTile = 16;

enum class Band {
  kSolidPerTile,   // one colour per tile, a new background in every tile
  kWhiteGlyphs,    // two colours, foreground white
  kYellowGlyphs,   // two colours, foreground yellow
  kStripes,        // many colours in stripes on one ground: coloured subrectangles
                   // under an unchanged background
  kBlocks,         // many colours in 4 x 4 blocks: coloured subrectangles
  kNoise,          // random pixels: more subrectangles than a tile may carry
  kLonePixels,     // one odd pixel per tile on grounds that alternate, so the
                   // background changes while the foreground stays
  kCheckerboard,   // two colours, 128 one-pixel subrectangles
  kSolid,          // one colour, same background as the tile before
};

// Eleven tile rows, repeated down taller screens.
constexpr std::array kBands{Band::kSolidPerTile, Band::kWhiteGlyphs, Band::kWhiteGlyphs,
                            Band::kYellowGlyphs, Band::kStripes,     Band::kBlocks,
                            Band::kNoise,        Band::kNoise,       Band::kLonePixels,
                            Band::kCheckerboard, Band::kSolid};

constexpr uint16_t kGround = 0x18E3;
constexpr uint16_t kInk = 0x0010;
constexpr std::array<uint16_t, 16> kPalette{0xF800, 0x07E0, 0x001F, 0xFFE0, 0xF81F, 0x07FF,
                                            0xFFFF, 0x0000, 0x8410, 0xFC00, 0x041F, 0x87F0,
                                            0x4208, 0xC618, 0x780F, 0x03E0};

uint32_t Hash(uint32_t a, uint32_t b, uint32_t salt) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  return h ^ (h >> 15);
}

// Glyphs of 5 x 6 pixels in cells of 6 x 8, about a quarter of them inked.
bool GlyphInk(int x, int y, uint32_t salt) {
  const int cx = x % 6, cy = y % 8;
  if (cx >= 5 || cy >= 6) return false;
  const uint32_t bits = Hash(static_cast<uint32_t>(x / 6), static_cast<uint32_t>(y / 8), salt);
  const uint32_t more = Hash(static_cast<uint32_t>(y / 8), static_cast<uint32_t>(x / 6), salt);
  const int bit = cy * 5 + cx;
  return ((bits & more) >> bit & 1u) != 0;
}

// Stripes of 4 ground pixels and 2 of a colour that changes from stripe to
// stripe: the ground outnumbers the first colour met, so it stays background.
uint16_t Stripe(uint32_t x, uint32_t y) {
  if (x % 6 < 4) return kInk;
  return kPalette[(x / 6 + y / kTile) % kPalette.size()];
}

// A single odd pixel: bottom-right corner in even tile columns, inside the
// tile in odd ones.
bool LonePixel(int x, int y) {
  const int tx = x % kTile, ty = y % kTile;
  if ((x / kTile) % 2 == 0) return tx == kTile - 1 && ty == kTile - 1;
  return tx == 7 && ty == 4;
}

}  // namespace

uint16_t ScenePixel(int x, int y, uint32_t salt) {
  const auto ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  switch (kBands[static_cast<size_t>(y / kTile) % kBands.size()]) {
    case Band::kSolidPerTile: return kPalette[(ux / kTile) % kPalette.size()];
    case Band::kWhiteGlyphs: return GlyphInk(x, y, salt) ? 0xFFFF : kInk;
    case Band::kYellowGlyphs: return GlyphInk(x, y, salt) ? 0xFFE0 : kInk;
    case Band::kStripes: return Stripe(ux, uy);
    case Band::kBlocks: return static_cast<uint16_t>(Hash(ux / 4, uy / 4, salt));
    case Band::kNoise: return static_cast<uint16_t>(Hash(ux, uy, salt + 1));
    case Band::kLonePixels:
      if (LonePixel(x, y)) return 0xFFFF;
      return (x / kTile) % 2 ? kInk : kGround;
    case Band::kCheckerboard: return (x + y) % 2 ? 0xF800 : 0x001F;
    case Band::kSolid: return kGround;
  }
  return kGround;
}

void PaintScene(platform::VirtualDevice& device, uint32_t salt, int x0, int y0, int x1, int y1) {
  // Draw as the device's own screen writers do, so that no half-drawn row is
  // grabbed as final.
  std::lock_guard frame(device.FrameLock());
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) device.SetPixel(x, y, ScenePixel(x, y, salt));
  }
}

void PaintScene(platform::VirtualDevice& device, uint32_t salt) {
  PaintScene(device, salt, 0, 0, device.Width(), device.Height());
}

int ChannelBits(uint16_t max) {
  if (max >= 255) return 8;
  int bits = 0;
  for (uint32_t v = uint32_t{max} + 1; v > 1; v >>= 1) ++bits;
  return bits;
}

namespace {
uint32_t Place(uint32_t channel8, uint16_t max, uint8_t shift) {
  if (shift >= 32) return 0;
  return (channel8 >> (8 - ChannelBits(max))) << shift;
}

uint32_t ChannelMask(uint16_t max, uint8_t shift) {
  if (shift >= 32) return 0;
  return ((uint32_t{1} << ChannelBits(max)) - 1) << shift;
}

uint32_t PixelMask(const ViewerFormat& format) {
  return format.bitsPerPixel >= 32 ? ~uint32_t{0} : (uint32_t{1} << format.bitsPerPixel) - 1;
}
}  // namespace

uint32_t ExpectedPixel(uint16_t p, const ViewerFormat& format) {
  const uint32_t r8 = (p >> 8) & 0xF8u, g8 = (p >> 3) & 0xFCu, b8 = (uint32_t{p} << 3) & 0xF8u;
  const uint32_t value = Place(r8, format.redMax, format.redShift) |
                         Place(g8, format.greenMax, format.greenShift) |
                         Place(b8, format.blueMax, format.blueShift);
  return value & PixelMask(format);
}

uint32_t CoveredBits(const ViewerFormat& format) {
  return (ChannelMask(format.redMax, format.redShift) |
          ChannelMask(format.greenMax, format.greenShift) |
          ChannelMask(format.blueMax, format.blueShift)) &
         PixelMask(format);
}

std::string FrameDifference(const Viewer& viewer, const platform::VirtualDevice& device,
                            const ViewerFormat& format) {
  if (viewer.Width() != device.Width() || viewer.Height() != device.Height()) {
    return "size differs";
  }
  const uint32_t covered = CoveredBits(format);
  size_t differing = 0;
  std::ostringstream first;
  for (int y = 0; y < device.Height(); ++y) {
    for (int x = 0; x < device.Width(); ++x) {
      const uint16_t source = device.GetPixel(x, y);
      const uint32_t want = ExpectedPixel(source, format);
      const uint32_t got = viewer.PixelAt(x, y) & covered;
      if (got == want) continue;
      if (differing++ == 0) {
        first << std::hex << " first at (" << std::dec << x << ", " << y << "): device 0x"
              << std::hex << source << ", expected 0x" << want << ", decoded 0x" << got;
      }
    }
  }
  if (differing == 0) return {};
  return std::to_string(differing) + " pixels differ;" + first.str();
}

}  // namespace quillora::test
