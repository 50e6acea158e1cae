// The scene of load runs: a picture taller than the screen shown one window
// at a time, frame k being rows (y + k) mod H for the screen's rows y, and
// each frame carrying a 32-bit tag in its top row so that a viewer can tell
// which frame an update holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillora::scene {

// 5-6-5 pixels, row after row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> pixels;
};

// A binary PPM (P6, 8 bits per channel), each pixel reduced to 5-6-5 by
// keeping the top bits of each channel; false with a reason.
bool ReadPpm(const std::string& path, Picture& picture, std::string& error);

// One bit per pixel in row 0, pixels 0 ... 31, bit 0 leftmost.
inline constexpr int kTagPixels = 32;
inline constexpr uint16_t kTagZero = 0x0000;
inline constexpr uint16_t kTagOne = 0xFFFF;
inline constexpr uint32_t kFrameMask = 0xFFFFFF;
inline constexpr uint32_t kCheckByte = 0xA5;

// Bits 0 ... 23 the frame counter, bits 24 ... 31 its low byte XOR 0xA5.
uint32_t TagFor(uint32_t frame);
// The frame counter of a tag whose check byte holds, else nothing.
std::optional<uint32_t> FrameOfTag(uint32_t tag);

// Frame `frame` of `picture` for a screen as wide as the picture and
// `height` rows high, into `out` (width x height); with `tagged` the top row
// carries the tag. `out` must hold width x height pixels.
void ComposeFrame(const Picture& picture, uint32_t frame, int height, bool tagged,
                  std::span<uint16_t> out);

// CLOCK_MONOTONIC in nanoseconds: the clock of the times file.
int64_t MonotonicNanoseconds();
// The times file of a scrolling scene: the line "k t" once frame k is on the
// screen, t its MonotonicNanoseconds, flushed at once so that a load run
// reading it meanwhile sees every frame shown so far.
void NoteFrameShown(std::FILE* times, uint32_t frame);

}  // namespace quillora::scene
