#include "PpmImage.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

namespace quillora::tools {

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads one header number, skipping white space and comments.
bool ReadHeaderNumber(std::FILE* f, long& value) {
  int c = std::fgetc(f);
  for (;;) {
    while (c != EOF && std::isspace(c)) c = std::fgetc(f);
    if (c != '#') break;
    while (c != EOF && c != '\n') c = std::fgetc(f);
  }
  if (c == EOF || !std::isdigit(c)) return false;
  value = 0;
  while (c != EOF && std::isdigit(c)) {
    value = value * 10 + (c - '0');
    if (value > 1'000'000) return false;
    c = std::fgetc(f);
  }
  // Exactly one white-space byte ends the header's last number.
  return c != EOF && std::isspace(c);
}
}  // namespace

bool LoadPpmInto(const std::string& path, platform::VirtualDevice& device, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  char magic[2] = {};
  long width = 0, height = 0, maxValue = 0;
  if (std::fread(magic, 1, 2, f.get()) != 2 || magic[0] != 'P' || magic[1] != '6' ||
      !ReadHeaderNumber(f.get(), width) || !ReadHeaderNumber(f.get(), height) ||
      !ReadHeaderNumber(f.get(), maxValue) || width <= 0 || height <= 0) {
    error = path + " is not a binary PPM (P6)";
    return false;
  }
  if (maxValue != 255) {
    error = path + ": only 8 bits per channel are supported";
    return false;
  }
  std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
  for (long y = 0; y < height; ++y) {
    if (std::fread(row.data(), 1, row.size(), f.get()) != row.size()) {
      error = path + " is shorter than its header says";
      return false;
    }
    for (long x = 0; x < width; ++x) {
      const unsigned r = row[x * 3], g = row[x * 3 + 1], b = row[x * 3 + 2];
      device.SetPixel(static_cast<int>(x), static_cast<int>(y),
                      static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)));
    }
  }
  return true;
}

}  // namespace quillora::tools
