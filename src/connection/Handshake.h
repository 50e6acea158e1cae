// Pieces of the handshake both connection classes put on the wire alike.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "auth/VncAuth.h"
#include "update/PixelFormat.h"

namespace quillora {

inline constexpr int kChallengeSize = static_cast<int>(kVncAuthChallengeSize);
inline constexpr uint32_t kSecurityResultOk = 0;
inline constexpr uint32_t kSecurityResultFailed = 1;
inline constexpr int kServerInitHeaderSize = 24;

// ServerInit's 24-byte header: width, height, pixel format, name length.
std::array<uint8_t, kServerInitHeaderSize> BuildServerInitHeader(int width, int height,
                                                                 const PixelFormat& format,
                                                                 uint32_t nameLength);

}  // namespace quillora
