#include "ColourDevice.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "capture/PixelConvert.h"

namespace quillora::test {

namespace {
// An 8-bit channel value in a channel of `bits` bits: its top bits, or for
// a wider channel the value with its bits repeated below it.
uint32_t Encode8(uint8_t value, int bits) {
  if (bits <= 8) return value >> (8 - bits);
  uint32_t wide = 0;
  int filled = 0;
  for (; filled < bits; filled += 8) wide = wide << 8 | value;
  return wide >> (filled - bits);
}

uint32_t Place(uint8_t value, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  return Encode8(value, std::bit_width(mask >> shift)) << shift & mask;
}
}  // namespace

ColourDevice::ColourDevice(int screenWidth, int screenHeight, SurfaceLayout layout)
    : VirtualDevice(screenWidth, screenHeight), surface(layout),
      colours(static_cast<size_t>(screenWidth) * static_cast<size_t>(screenHeight), Rgb{0, 0, 0}) {}

void ColourDevice::SetColour(int x, int y, Rgb colour) {
  std::lock_guard lock(FrameLock());
  colours[static_cast<size_t>(y) * Width() + x] = colour;
}

void ColourDevice::SetLayout(const SurfaceLayout& layout) {
  std::lock_guard lock(FrameLock());
  surface = layout;
}

std::vector<uint16_t> ColourDevice::Expected() const {
  std::lock_guard lock(FrameLock());
  std::vector<uint16_t> frame;
  for (const Rgb& c : colours) frame.push_back(Rgb565(c.red, c.green, c.blue));
  return frame;
}

// Bits that no channel covers are set, so a conversion that reads them shows.
void ColourDevice::Encode() {
  const int rowStep = Width() * surface.pixelStep + surface.rowPad;
  memory.assign(static_cast<size_t>(rowStep) * Height(), 0x5A);
  const int bytes = std::min(4, (surface.bitsPerPixel + 7) / 8);
  const uint32_t unused = ~(surface.redMask | surface.greenMask | surface.blueMask);
  for (int y = 0; y < Height(); ++y) {
    const int memoryRow = surface.bottomUp ? Height() - 1 - y : y;
    for (int x = 0; x < Width(); ++x) {
      const Rgb& c = colours[static_cast<size_t>(y) * Width() + x];
      const uint32_t pixel = Place(c.red, surface.redMask) | Place(c.green, surface.greenMask) |
                             Place(c.blue, surface.blueMask) | (0xA5A5A5A5 & unused);
      std::memcpy(&memory[static_cast<size_t>(memoryRow) * rowStep + x * surface.pixelStep],
                  &pixel, bytes);
    }
  }
}

bool ColourDevice::LockSurface(platform::ScreenMemory& screen) {
  FrameLock().lock();  // released by UnlockSurface
  Encode();
  const int rowStep = Width() * surface.pixelStep + surface.rowPad;
  screen.pixels =
      memory.data() + (surface.bottomUp ? static_cast<size_t>(Height() - 1) * rowStep : 0);
  screen.width = Width();
  screen.height = Height();
  screen.pixelStep = surface.pixelStep;
  screen.rowStep = surface.bottomUp ? -rowStep : rowStep;
  screen.bitsPerPixel = surface.bitsPerPixel;
  screen.redMask = surface.redMask;
  screen.greenMask = surface.greenMask;
  screen.blueMask = surface.blueMask;
  return true;
}

bool ColourDevice::CopyScreen(int copyWidth, int copyHeight, uint8_t* bitmap, int rowLength) {
  if (copyFails) return false;
  std::lock_guard lock(FrameLock());
  for (int y = 0; y < copyHeight; ++y) {
    uint8_t* row = bitmap + static_cast<ptrdiff_t>(copyHeight - 1 - y) * rowLength;
    for (int x = 0; x < copyWidth; ++x) {
      const Rgb& c = colours[static_cast<size_t>(y) * Width() + x];
      row[3 * x] = c.blue;
      row[3 * x + 1] = c.green;
      row[3 * x + 2] = c.red;
    }
  }
  return true;
}

}  // namespace quillora::test
