// Fixed parts of the replies the handlers send.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillora::filetransfer {

// The size field of a failure reply: all 32 bits set.
inline constexpr uint32_t kFailedSize = 0xFFFFFFFF;
// The data of an open failure, the folder replies and a rename done: "x*x"
// and a zero.
inline constexpr std::array<uint8_t, 4> kPlaceholderText = {'x', '*', 'x', 0};

inline std::span<const uint8_t> TextBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace quillora::filetransfer
