// Device screens for the decoding tests and what a viewer should see of them.
#pragma once

#include <cstdint>
#include <string>

#include "Viewer.h"
#include "platform/display/VirtualDevice.h"

namespace quillora::test {

// Formats that viewers ask for.
inline constexpr ViewerFormat kBgr233{"Bgr233", 8, 8, false, 7, 7, 3, 0, 3, 6};
inline constexpr ViewerFormat kRgb332{"Rgb332", 8, 8, false, 7, 7, 3, 5, 2, 0};
inline constexpr ViewerFormat kRgb565{"Rgb565", 16, 16, false, 31, 63, 31, 11, 5, 0};
// The server's own ServerInit format, which some viewers send back.
inline constexpr ViewerFormat kServerOwn{"ServerOwn", 16, 15, false, 31, 31, 31, 11, 6, 0};
inline constexpr ViewerFormat kRgb888{"Rgb888", 32, 24, false, 255, 255, 255, 16, 8, 0};
inline constexpr ViewerFormat kBgr888{"Bgr888", 32, 24, false, 255, 255, 255, 0, 8, 16};
inline constexpr ViewerFormat kRgb888BigEndian{"Rgb888BigEndian", 32, 24, true, 255, 255, 255, 16, 8, 0};
// What rfbGetClient(8, 3, 4) asks for when nothing is changed.
inline constexpr ViewerFormat kLibraryDefault{"LibraryDefault", 32, 24, false, 255, 255, 255, 0, 8, 16};

// The screen's pixel at (x, y): bands of 16-pixel tile rows that between them
// need every Hextile subencoding (solid tiles with changing backgrounds,
// two-colour glyphs in two foregrounds, coloured stripes and blocks, noise
// that only a raw tile holds, lone pixels on solid ground, a one-pixel
// checkerboard). `salt` varies the glyphs, blocks and noise.
uint16_t ScenePixel(int x, int y, uint32_t salt);

// Paints the scene into the rectangle [x0, x1) x [y0, y1) of the device.
void PaintScene(platform::VirtualDevice& device, uint32_t salt, int x0, int y0, int x1, int y1);
void PaintScene(platform::VirtualDevice& device, uint32_t salt);

// Bits that a channel of maximum `max` gets; 255 and above count as 8.
int ChannelBits(uint16_t max);

// The value a viewer of `format` should receive for the 5-6-5 pixel `p`:
// each channel widened to 8 bits, its top bits kept and placed at its shift.
uint32_t ExpectedPixel(uint16_t p, const ViewerFormat& format);

// The bits of a pixel value that some channel covers; the rest carry no
// colour and are left out of every comparison.
uint32_t CoveredBits(const ViewerFormat& format);

// Empty when the viewer's frame equals the device's screen as `format` should
// render it; otherwise the number of differing pixels and the first of them.
std::string FrameDifference(const Viewer& viewer, const platform::VirtualDevice& device,
                            const ViewerFormat& format);

}  // namespace quillora::test
