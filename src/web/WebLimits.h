// The bounds of the browser viewer's wire: what a client may send before it
// is refused or closed. Each is a protocol limit a browser never comes near.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quillora::web {

// The request line ("GET /path HTTP/1.1"); longer: 414.
inline constexpr size_t kMaxRequestLine = 4096;
// The whole request head, request line and every header field; more: 431.
inline constexpr size_t kMaxHeaderBytes = 16384;
// One WebSocket frame's payload, and one fragmented message's in all; more:
// close 1009. RFB messages from a viewer are small; file-transfer data past
// 1 MiB is dropped by the connection anyway.
inline constexpr uint64_t kMaxFramePayload = 2 * 1024 * 1024;
inline constexpr uint64_t kMaxMessagePayload = 16 * 1024 * 1024;
// A control frame's payload (RFC 6455 5.5).
inline constexpr size_t kMaxControlPayload = 125;
// A static file larger than this is not served (the largest of noVNC is
// well below).
inline constexpr size_t kMaxStaticFile = 8 * 1024 * 1024;

// After a refusal, what the client still sends is read and dropped, while it
// keeps coming within the wait, up to these bounds.
inline constexpr size_t kMaxDrainBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kDrainWait{100};
inline constexpr std::chrono::milliseconds kMaxDrainTime{1'000};

// RFC 6455 close codes the server sends.
inline constexpr uint16_t kCloseNormal = 1000;
inline constexpr uint16_t kCloseProtocolError = 1002;
inline constexpr uint16_t kCloseUnsupportedData = 1003;
inline constexpr uint16_t kCloseTooBig = 1009;

}  // namespace quillora::web
