// A screen for the capture tests whose colours are 8-bit RGB, so that a
// source's conversion can be checked exactly: its primary surface lays
// them out as the test chooses (pixel size, steps, masks, row order), and
// its GDI copy writes them as they are.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/display/VirtualDevice.h"

namespace quillora::test {

struct Rgb {
  uint8_t red, green, blue;
};

struct SurfaceLayout {
  int bitsPerPixel = 32;
  int pixelStep = 4;
  int rowPad = 0;  // bytes after each row's pixels
  bool bottomUp = false;
  uint32_t redMask = 0xFF0000;
  uint32_t greenMask = 0x00FF00;
  uint32_t blueMask = 0x0000FF;
};

class ColourDevice : public platform::VirtualDevice {
 public:
  ColourDevice(int screenWidth, int screenHeight, SurfaceLayout layout = {});

  void SetColour(int x, int y, Rgb colour);
  void SetLayout(const SurfaceLayout& layout);
  // The delivered frame the colours should give: each channel's top bits.
  std::vector<uint16_t> Expected() const;
  // Makes the GDI copy fail, as when the display has gone.
  void FailCopies(bool fail) { copyFails = fail; }

  bool LockSurface(platform::ScreenMemory& memory) override;
  bool CopyScreen(int copyWidth, int copyHeight, uint8_t* bitmap, int rowLength) override;

 private:
  void Encode();

  SurfaceLayout surface;
  std::vector<Rgb> colours;
  std::vector<uint8_t> memory;
  std::atomic<bool> copyFails{false};
};

}  // namespace quillora::test
