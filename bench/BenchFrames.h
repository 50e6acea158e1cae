// Captured 5-6-5 frames for the benchmarks, all from fixed seeds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::bench {

enum class Scene { kSolid, kDesktop, kNoise };

std::string_view SceneName(Scene scene);

// width x height 5-6-5 pixels, top row first, rows packed:
// - solid: one colour;
// - desktop: a wallpaper, windows of flat areas with 1-pixel borders and
//   rules, lines of small glyphs in two colours and in three (anti-aliased
//   edges), and a gradient band;
// - noise: every pixel random.
std::vector<uint16_t> MakeFrame(Scene scene, int width, int height);

// A picture read from a file, reduced to 5-6-5.
struct Picture {
  std::string name;  // the file's name, without its folders
  int width = 0, height = 0;
  std::vector<uint16_t> pixels;
};

// A binary PPM (P6, maxval up to 255), reduced to 5-6-5 as the capture
// reduces a 24-bit screen (top bits of each channel). False when the file is
// not one.
bool ReadPicture(const std::string& path, Picture* picture);

// The pictures of every --frame FILE.ppm (or --frame=FILE.ppm), taken out of
// the arguments before the benchmark library reads the rest; false, with the
// file named on standard error, when one is not a picture ReadPicture reads.
bool TakeFrameArguments(int& argc, char** argv, std::vector<Picture>& pictures);

}  // namespace quillora::bench
