// The project's own RFB test client: a viewer that speaks RFB 3.3 over a
// loopback TCP socket, with every step exposed and every read bounded in
// time, so protocol tests can drive the server step by step, send hostile
// bytes and never hang.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ByteSource.h"
#include "Decoders.h"
#include "update/PixelFormat.h"

namespace quillora::rfbclient {

using Millis = std::chrono::milliseconds;

inline constexpr Millis kDefaultTimeout{5000};
inline constexpr std::size_t kVersionSize = 12;
inline constexpr std::string_view kVersion33 = "RFB 003.003\n";
inline constexpr std::string_view kVersion34 = "RFB 003.004\n";
inline constexpr uint32_t kSecurityNone = 1;
inline constexpr uint32_t kSecurityVncAuth = 2;
inline constexpr uint32_t kSecurityResultOk = 0;
inline constexpr std::size_t kChallengeSize = 16;
inline constexpr std::size_t kServerInitHeaderSize = 24;
// A ServerInit announcing a longer name is treated as hostile, not read.
inline constexpr uint32_t kMaxNameLength = 1u << 20;

// Client message types.
inline constexpr uint8_t kMsgSetPixelFormat = 0;
inline constexpr uint8_t kMsgFixColourMapEntries = 1;
inline constexpr uint8_t kMsgSetEncodings = 2;
inline constexpr uint8_t kMsgFramebufferUpdateRequest = 3;
inline constexpr uint8_t kMsgKeyEvent = 4;
inline constexpr uint8_t kMsgPointerEvent = 5;
inline constexpr uint8_t kMsgClientCutText = 6;

enum class IoStatus {
  kOk,
  kClosed,    // the server ended the stream (orderly close or reset)
  kTimeout,   // the operation's time ran out
  kError,     // a socket call failed, or the client is not connected
  kProtocol,  // the server sent something this client cannot accept
};

struct ServerInitMsg {
  uint16_t width = 0;
  uint16_t height = 0;
  PixelFormat format;
  uint32_t nameLength = 0;
  std::string name;
  std::vector<uint8_t> raw;  // the 24-byte header and the name, as received
};

using Challenge = std::array<uint8_t, kChallengeSize>;

class RfbClient {
 public:
  explicit RfbClient(Millis timeout = kDefaultTimeout) : defaultTimeout(timeout) {}
  ~RfbClient();
  RfbClient(const RfbClient&) = delete;
  RfbClient& operator=(const RfbClient&) = delete;

  // --- connection -----------------------------------------------------------
  // 127.0.0.1:port, within the client's timeout.
  bool Connect(uint16_t port);
  // Takes over a connected stream socket (for example one end of a
  // socketpair) and closes it when done.
  bool Adopt(int fd);
  void Close();
  // Sends end-of-stream but keeps reading: the viewer hanging up.
  bool ShutdownWrite();
  bool IsOpen() const { return descriptor >= 0; }
  int Fd() const { return descriptor; }

  void SetTimeout(Millis timeout) { defaultTimeout = timeout; }
  Millis Timeout() const { return defaultTimeout; }
  // What the last failed operation met, and a readable account of it.
  IoStatus LastStatus() const { return lastStatus; }
  const std::string& LastError() const { return lastError; }

  // Every reading operation below takes an optional time limit for the whole
  // operation; without one the client's timeout applies.

  // --- protocol version -------------------------------------------------------
  bool ReadServerVersion(std::optional<Millis> timeout = std::nullopt);
  const std::string& ServerVersion() const { return serverVersion; }
  // Sends `version` exactly as given: 12 bytes normally, anything for tests.
  bool SendVersion(std::string_view version = kVersion33) { return SendRaw(version); }
  bool SendRaw(std::span<const uint8_t> bytes);
  bool SendRaw(std::string_view bytes);

  // --- security, RFB 3.3 style: the server chooses ------------------------------
  bool ReadSecurityType(std::optional<Millis> timeout = std::nullopt);
  uint32_t SecurityType() const { return securityType; }
  bool ReadChallenge(std::optional<Millis> timeout = std::nullopt);
  const Challenge& ChallengeBytes() const { return challenge; }
  // The challenge encrypted under the password, as a viewer answers.
  bool SendAuthResponse(const char* password);
  bool SendAuthResponseRaw(std::span<const uint8_t, kChallengeSize> response);
  const Challenge& Response() const { return sentResponse; }
  bool ReadSecurityResult(std::optional<Millis> timeout = std::nullopt);
  std::optional<uint32_t> SecurityResult() const { return securityResult; }
  // Reads the type; for 2 answers the challenge and reads the result, true
  // only when it is 0. Any other type needs nothing more, as this server
  // treats every type but 2 as no authentication.
  bool Authenticate(const char* password, std::optional<Millis> timeout = std::nullopt);

  // --- initialisation ------------------------------------------------------------
  bool SendClientInit(uint8_t shared = 1);
  // Parses ServerInit, sizes the framebuffer and adopts the server's format.
  bool ReadServerInit(std::optional<Millis> timeout = std::nullopt);
  const ServerInitMsg& ServerInit() const { return serverInit; }
  // Version, security, ClientInit and ServerInit in one go.
  bool Handshake(const char* password = "", std::string_view version = kVersion33,
                 uint8_t shared = 1);

  // --- client messages -----------------------------------------------------------
  // Also makes `format` the one updates are decoded with.
  bool SendSetPixelFormat(const PixelFormat& format);
  // Only the type byte: the server reads nothing more of this message.
  bool SendFixColourMapEntries();
  // `announcedCount` replaces the true count in the header, for hostile tests.
  bool SendSetEncodings(std::span<const int32_t> encodings,
                        std::optional<uint16_t> announcedCount = std::nullopt);
  bool SendFramebufferUpdateRequest(bool incremental, uint16_t x, uint16_t y, uint16_t width,
                                    uint16_t height);
  // A request for the whole framebuffer as ServerInit gave it.
  bool SendFullUpdateRequest(bool incremental = false);
  bool SendKeyEvent(bool down, uint32_t keysym);
  bool SendPointerEvent(uint8_t buttonMask, uint16_t x, uint16_t y);
  // `announcedLength` replaces the true length, for instance to announce
  // more than is sent.
  bool SendClientCutText(std::span<const uint8_t> text,
                         std::optional<uint32_t> announcedLength = std::nullopt);
  bool SendClientCutText(std::string_view text,
                         std::optional<uint32_t> announcedLength = std::nullopt);

  // --- server messages -----------------------------------------------------------
  const PixelFormat& Format() const { return currentFormat; }
  // Decode with `format` from now on without telling the server.
  void SetFormat(const PixelFormat& format) { currentFormat = format; }
  const ClientFramebuffer& Framebuffer() const { return framebuffer; }
  // Reads one FramebufferUpdate into Framebuffer(). `info` gets the
  // rectangle headers, `raw` every byte of the message as received.
  bool ReadFramebufferUpdate(UpdateInfo* info = nullptr, std::vector<uint8_t>* raw = nullptr,
                             std::optional<Millis> timeout = std::nullopt);
  bool ReadExact(std::span<uint8_t> out, std::optional<Millis> timeout = std::nullopt);

  // --- stream state ----------------------------------------------------------------
  // kOk when a byte is waiting, kClosed at end of stream, kTimeout when
  // nothing came within `window`. Consumes nothing.
  IoStatus WaitReadable(Millis window);
  // True when no byte arrives within `window` and the stream stays open.
  bool ExpectNothingWithin(Millis window);
  // Reads and drops (or keeps in `received`) until the server closes the
  // stream; true when that happened within `timeout`.
  bool ReadUntilClosed(Millis timeout, std::vector<uint8_t>* received = nullptr);

 private:
  class SocketSource;
  using Clock = std::chrono::steady_clock;

  Clock::time_point DeadlineFor(std::optional<Millis> timeout) const;
  bool Fail(IoStatus status, std::string what);
  bool SendAll(std::span<const uint8_t> bytes, Clock::time_point deadline);
  bool ReadU32(uint32_t& value, const char* what, std::optional<Millis> timeout);

  int descriptor = -1;
  Millis defaultTimeout;
  IoStatus lastStatus = IoStatus::kOk;
  std::string lastError;

  std::string serverVersion;
  uint32_t securityType = 0;
  Challenge challenge{};
  Challenge sentResponse{};
  std::optional<uint32_t> securityResult;
  ServerInitMsg serverInit;
  PixelFormat currentFormat;
  ClientFramebuffer framebuffer;
};

}  // namespace quillora::rfbclient
