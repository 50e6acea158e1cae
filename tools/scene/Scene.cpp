#include "Scene.h"

#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quillora::scene {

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

bool ReadPpm(const std::string& path, Picture& picture, std::string& error) {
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
  // Not reserved from the header: it may promise up to 10^12 pixels, and
  // only rows that are really there take room.
  std::vector<uint16_t> pixels;
  for (long y = 0; y < height; ++y) {
    if (std::fread(row.data(), 1, row.size(), f.get()) != row.size()) {
      error = path + " is shorter than its header says";
      return false;
    }
    for (long x = 0; x < width; ++x) {
      const unsigned r = row[x * 3], g = row[x * 3 + 1], b = row[x * 3 + 2];
      pixels.push_back(static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)));
    }
  }
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.pixels = std::move(pixels);
  return true;
}

uint32_t TagFor(uint32_t frame) {
  return (frame & kFrameMask) | (((frame & 0xFF) ^ kCheckByte) << 24);
}

std::optional<uint32_t> FrameOfTag(uint32_t tag) {
  if ((tag >> 24) != ((tag & 0xFF) ^ kCheckByte)) return std::nullopt;
  return tag & kFrameMask;
}

void ComposeFrame(const Picture& picture, uint32_t frame, int height, bool tagged,
                  std::span<uint16_t> out) {
  const auto width = static_cast<size_t>(picture.width);
  if (picture.height <= 0 || out.size() < width * static_cast<size_t>(height)) return;
  const auto first = static_cast<int>(frame % static_cast<uint32_t>(picture.height));
  for (int y = 0; y < height; ++y) {
    const int source = (y + first) % picture.height;
    std::memcpy(out.data() + static_cast<size_t>(y) * width,
                picture.pixels.data() + static_cast<size_t>(source) * width,
                width * sizeof(uint16_t));
  }
  if (!tagged) return;
  const uint32_t tag = TagFor(frame);
  const int bits = std::min(kTagPixels, picture.width);
  for (int i = 0; i < bits; ++i) out[static_cast<size_t>(i)] = (tag >> i & 1) ? kTagOne : kTagZero;
}

int64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void NoteFrameShown(std::FILE* times, uint32_t frame) {
  std::fprintf(times, "%" PRIu32 " %" PRId64 "\n", frame, MonotonicNanoseconds());
  std::fflush(times);
}

}  // namespace quillora::scene
