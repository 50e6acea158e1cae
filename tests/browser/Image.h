// The pictures a browser hands back: base64 text and PNG files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillora::test {

std::optional<std::vector<uint8_t>> Base64Decode(const std::string& text);

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // 4 bytes a pixel, red first, top row first
  uint32_t Rgb(int x, int y) const {
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  }
};

std::optional<RgbaImage> DecodePng(std::span<const uint8_t> png);

}  // namespace quillora::test
