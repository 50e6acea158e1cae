// Helpers shared by the cipher and the authentication tests.
#pragma once

#include <array>
#include <cstdint>

namespace quillora::test {

using Block = std::array<uint8_t, 8>;
using Challenge = std::array<uint8_t, 16>;

constexpr Block BlockFrom(uint64_t v) {
  Block b{};
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  return b;
}

// Written out bit by bit rather than shared with the cipher, so a mistake in
// the cipher's own reversal cannot hide here.
constexpr uint8_t Mirror(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & (1u << i)) {
      r = static_cast<uint8_t>(r | (0x80u >> i));
    }
  }
  return r;
}

constexpr Block MirrorEachByte(Block key) {
  for (auto& b : key) {
    b = Mirror(b);
  }
  return key;
}

constexpr Challenge Twice(const Block& b) {
  Challenge c{};
  for (int i = 0; i < 8; ++i) {
    c[i] = b[i];
    c[8 + i] = b[i];
  }
  return c;
}

}  // namespace quillora::test
