// The project's own RFB test client: a viewer that speaks RFB 3.3 over a
// loopback TCP socket, and UltraVNC's file transfer when it answers RFB 3.4,
// with every step exposed and every read bounded in time, so protocol tests
// can drive the server step by step, send hostile bytes and never hang.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ByteSource.h"
#include "Decoders.h"
#include "FileTransfer.h"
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

// One message of the server's stream: a FramebufferUpdate or, on an RFB 3.4
// connection, a file-transfer message.
struct ServerMessage {
  uint8_t type = 0;      // kServerMsgFramebufferUpdate or kMsgFileTransfer
  UpdateInfo update;     // a FramebufferUpdate's rectangles
  FileTransferMsg file;  // a file-transfer message
};

struct DirectoryListing {
  std::string folder;  // the folder-name reply as sent, brackets included
  std::vector<DirectoryEntry> entries;
};

struct DownloadResult {
  bool opened = false;  // false: the server sent the open failure
  bool aborted = false;  // the server ended it with an abort: the file is incomplete
  FileTransferMsg header;
  std::vector<FileTransferMsg> packets;  // as received, before decompression
  std::vector<uint8_t> content;
};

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

  // Reads the next message of the stream whatever it is, decoding updates
  // into Framebuffer(). `raw` gets every byte of it. Anything but a
  // FramebufferUpdate or a file-transfer message is a protocol error, so a
  // reply that interleaves with an update breaks the parse.
  bool ReadServerMessage(ServerMessage& msg, std::vector<uint8_t>* raw = nullptr,
                         std::optional<Millis> timeout = std::nullopt);
  // The number of FramebufferUpdates that ReadServerMessage has read.
  int UpdatesRead() const { return updatesRead; }

  // --- file transfer (UltraVNC's extension; the server serves it to viewers
  //     that answer kVersion34) -----------------------------------------------------
  bool SendFileTransfer(uint8_t contentType, uint16_t param, uint32_t size,
                        std::span<const uint8_t> data,
                        std::optional<uint32_t> announcedLength = std::nullopt);
  // Texts are 8-bit bytes sent as given: no zero byte is added.
  bool SendFileTransfer(uint8_t contentType, uint16_t param, uint32_t size,
                        std::string_view text);
  // Lists a folder: the text is the folder-name reply's "[" folder "]"
  // followed by a sub-folder and "\" to go down, "C:\" for the root, or
  // anything without "]" to go up.
  bool SendDirectoryRequest(std::string_view text);
  bool SendDriveListRequest();
  bool SendFileRequest(std::string_view path, bool compressed);
  bool SendFileOffer(std::string_view text, uint32_t trailer);
  // `compressed`: the block as a zlib stream, size field 1.
  bool SendFilePacket(std::span<const uint8_t> block, bool compressed = false);
  bool SendEndOfFile();
  bool SendAbortFileTransfer(uint16_t param = 0);
  bool SendFileCommand(uint16_t param, std::string_view text);

  // Reads server messages up to the next file-transfer message, decoding
  // the updates on the way. `raw` gets that message's bytes alone.
  bool ReadFileTransferReply(FileTransferMsg& msg, std::vector<uint8_t>* raw = nullptr,
                             std::optional<Millis> timeout = std::nullopt);
  // Request, folder name, entries and end of the listing. The time limit
  // holds for each reply.
  bool ListDirectory(std::string_view text, DirectoryListing& listing,
                     std::optional<Millis> timeout = std::nullopt);
  // A whole download, decompressing compressed blocks; true also when the
  // server answered with the open failure (result.opened false) or ended it
  // with an abort (result.aborted). The time limit holds for each reply.
  bool Download(std::string_view path, bool compressed, DownloadResult& result,
                std::optional<Millis> timeout = std::nullopt);
  // Offer, packets of kFileBlockSize (compressed where that is smaller, when
  // asked) and end of file. Fails when the offer is refused.
  bool Upload(std::string_view path, std::span<const uint8_t> content, bool compressed,
              std::optional<Millis> timeout = std::nullopt);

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
  // Runs `decode` on the socket (recording into `raw` when given) and turns
  // its failure into the status the socket met, or kProtocol.
  bool DecodeFromSocket(const char* what, std::vector<uint8_t>* raw,
                        std::optional<Millis> timeout,
                        const std::function<bool(ByteSource&, std::string&)>& decode);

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
  int updatesRead = 0;
};

}  // namespace quillora::rfbclient
