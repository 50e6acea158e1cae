// Replays recorded exchanges with viewers and checks that the server sends
// the recorded bytes, message by message, byte for byte. Each exchange of the
// table is one viewer's connection: the handshake (with VNC Authentication in some),
// a pixel format, one update, and for the UltraVNC viewer (which the 3.6
// class serves) a drive list, two folder listings and a download.
//
// Re-recording: after a change that is meant to alter what a viewer
// receives, run the test binary itself (not through ctest, whose runs go side
// by side) with QUILLORA_RECORD_EXCHANGES=1. It then plays each exchange from
// the table below against the running server and writes what passed into
// exchanges.txt in the source tree, in place of the recording there; review
// the difference before committing it. Without the variable the file is only
// read.
//
// Timing: the client sends each message only after every server message
// recorded before it has arrived, and reads the server's stream framed by
// message type (FramebufferUpdate with its rectangles decoded, file-transfer
// messages by their header). Updates are off from ServerInit until the
// viewer's SetPixelFormat has been made current, so the first update is in
// the viewer's format. The first six updates of a connection go out whatever
// the screen shows, one each update period, and after that only changes,
// while this picture never changes: between one and six identical updates
// arrive, however the threads are scheduled, between whole file-transfer
// replies. The recording holds the first; every later one is compared byte
// for byte with it and then passed over, wherever it comes.
//
// Bytes that differ from run to run are not recorded (".." in the file): the
// 16 challenge bytes, whose response is computed from the challenge
// received, and in each folder entry the creation time (the host's change
// time) and the object identifier (the inode number), which are taken from
// the entry's file when the exchange is replayed and so still compared.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceRoot.h"
#include "Fixture.h"
#include "Formats.h"
#include "RfbClient.h"
#include "TestSupport.h"

namespace quillora::test::exchange {
namespace {

namespace fs = std::filesystem;
using rfbclient::RfbClient;

constexpr const char* kRecordVariable = "QUILLORA_RECORD_EXCHANGES";
const char* const kFixturePath = QUILLORA_EXCHANGE_FIXTURE;

// The limit of every wait for one server message, generous for a loaded
// machine under a sanitizer; no wait is longer.
constexpr rfbclient::Millis kMessageLimit{20'000};
// Updates are pushed this often; the bytes do not depend on it, and a short
// period lets the repeated updates interleave with the file-transfer replies.
constexpr int32_t kUpdatePeriodMs = 5;
// A connection's first updates go out whatever the screen shows: after its
// last recorded message each exchange reads on to the last of them.
constexpr int kForcedUpdates = 6;
// Bounds on the server messages one step reads: repeated updates passed
// over, and file-transfer replies to one request.
constexpr int kMaxRepeats = 32;
constexpr int kMaxReplies = 64;

// The screen: 3 x 3 Hextile tiles, the last row only 4 pixels high.
constexpr int kWidth = 48;
constexpr int kHeight = 36;
constexpr int kTile = 16;

// Message kinds as the fixture names them.
constexpr std::string_view kVersion = "version";
constexpr std::string_view kSecurityType = "security-type";
constexpr std::string_view kChallenge = "challenge";
constexpr std::string_view kAuthResponse = "auth-response";
constexpr std::string_view kSecurityResult = "security-result";
constexpr std::string_view kClientInit = "client-init";
constexpr std::string_view kServerInit = "server-init";
constexpr std::string_view kSetPixelFormat = "set-pixel-format";
constexpr std::string_view kSetEncodings = "set-encodings";
constexpr std::string_view kUpdateRequest = "update-request";
constexpr std::string_view kUpdate = "update";
constexpr std::string_view kFileTransfer = "file-transfer";
constexpr std::string_view kDriveListRequest = "drive-list-request";
constexpr std::string_view kDirectoryRequest = "directory-request";
constexpr std::string_view kFileRequest = "file-request";
// What the server sends before ServerInit's end, each read by its size.
constexpr std::array kHandshakeKinds = {kVersion, kSecurityType, kChallenge, kSecurityResult,
                                        kServerInit};

// --- the table ---------------------------------------------------------------

using rfbclient::test::MakeFormat;

const PixelFormat kBgr233 = MakeFormat(8, 8, 0, 7, 7, 3, 0, 3, 6);
const PixelFormat kRgb332 = MakeFormat(8, 8, 0, 7, 7, 3, 5, 2, 0);
const PixelFormat kRgb565 = MakeFormat(16, 16, 0, 31, 63, 31, 11, 5, 0);
const PixelFormat kRgb565Big = MakeFormat(16, 16, 1, 31, 63, 31, 11, 5, 0);
const PixelFormat kRgb888 = MakeFormat(32, 24, 0, 255, 255, 255, 16, 8, 0);
const PixelFormat kBgr888Big = MakeFormat(32, 24, 1, 255, 255, 255, 0, 8, 16);

constexpr int32_t kRaw = 0;
constexpr int32_t kHextile = 5;
constexpr const char* kNoPassword = "";
constexpr const char* kPassword = "qu1ll0ra";

struct Case {
  const char* name;
  std::string_view version;  // the viewer's answer: 3.3 gets VNCv3_3, 3.4 VNCv3_6
  int32_t encoding;          // the server's setting: it, not the viewer, chooses
  const char* password;      // empty: security None
  PixelFormat format;

  bool FileTransfer() const { return version == rfbclient::kVersion34; }
};

const Case kCases[] = {
    {"v33_raw_8bpp", rfbclient::kVersion33, kRaw, kPassword, kBgr233},
    {"v33_raw_16bpp", rfbclient::kVersion33, kRaw, kNoPassword, kRgb565},
    {"v33_raw_32bpp", rfbclient::kVersion33, kRaw, kNoPassword, kRgb888},
    {"v33_hextile_8bpp", rfbclient::kVersion33, kHextile, kPassword, kBgr233},
    {"v33_hextile_16bpp", rfbclient::kVersion33, kHextile, kNoPassword, kRgb565},
    {"v33_hextile_32bpp", rfbclient::kVersion33, kHextile, kNoPassword, kRgb888},
    {"v36_raw_8bpp", rfbclient::kVersion34, kRaw, kPassword, kRgb332},
    {"v36_raw_16bpp", rfbclient::kVersion34, kRaw, kNoPassword, kRgb565Big},
    {"v36_raw_32bpp", rfbclient::kVersion34, kRaw, kNoPassword, kBgr888Big},
    {"v36_hextile_8bpp", rfbclient::kVersion34, kHextile, kPassword, kRgb332},
    {"v36_hextile_16bpp", rfbclient::kVersion34, kHextile, kNoPassword, kRgb565Big},
    {"v36_hextile_32bpp", rfbclient::kVersion34, kHextile, kNoPassword, kBgr888Big},
};

// --- the picture -------------------------------------------------------------

constexpr uint16_t Rgb(int red, int green, int blue) {
  return static_cast<uint16_t>(red << 11 | green << 5 | blue);
}
constexpr uint16_t kSky = Rgb(8, 40, 28);
constexpr uint16_t kWhite = Rgb(31, 63, 31);
constexpr uint16_t kInk = Rgb(2, 4, 6);
constexpr uint16_t kGrey = Rgb(16, 32, 16);
constexpr uint16_t kRed = Rgb(31, 0, 0);
constexpr uint16_t kGreen = Rgb(0, 63, 0);
constexpr uint16_t kBlue = Rgb(0, 0, 31);
constexpr uint16_t kYellow = Rgb(31, 63, 0);

bool Inside(int u, int v, int left, int top, int right, int bottom) {
  return u >= left && u < right && v >= top && v < bottom;
}

// One kind of Hextile tile each: one colour (twice, the second keeping the
// background), two colours, coloured subrectangles, noise that goes raw,
// two colours whose second is the larger share, and the short last row.
uint16_t PixelAt(int x, int y) {
  const int u = x % kTile;
  const int v = y % kTile;
  constexpr std::array<uint16_t, 4> kBars = {kRed, kGreen, kBlue, kYellow};
  switch ((y / kTile) * 3 + x / kTile) {
    case 0:
    case 1:
      return kSky;
    case 2:
      return Inside(u, v, 3, 2, 6, 13) || Inside(u, v, 3, 10, 12, 13) ? kInk : kWhite;
    case 3:
      if (Inside(u, v, 1, 1, 5, 7)) return kRed;
      if (Inside(u, v, 8, 3, 14, 6)) return kGreen;
      if (Inside(u, v, 4, 9, 12, 14)) return kYellow;
      return kGrey;
    case 4:
      return Rgb((x * 7 + y * 3) & 31, (x * y) & 63, (x ^ y) & 31);
    case 5:
      return (u + v) % 4 < 3 ? kBlue : kWhite;
    case 6:
      return kGreen;
    case 7:
      return v % 2 != 0 ? kRed : kWhite;
    default:
      return kBars[static_cast<size_t>(u / 4)];
  }
}

void Paint(platform::VirtualDevice& device) {
  std::lock_guard lock(device.FrameLock());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) device.SetPixel(x, y, PixelAt(x, y));
  }
}

// --- the device's files --------------------------------------------------------

// \docs\notes.txt, two blocks long, with fixed access and modification
// times (different ones, with fractions of a second).
constexpr timespec kAccessTime{1'650'000'000, 123'456'700};
constexpr timespec kWriteTime{1'600'000'000, 765'432'100};
constexpr size_t kNotesSize = rfbclient::kFileBlockSize + 404;

class DeviceFiles {
 public:
  DeviceFiles() {
    const fs::path docs = root.Path() / "docs";
    fs::create_directory(docs);
    std::string notes;
    for (size_t i = 0; notes.size() < kNotesSize; ++i) notes += "line " + std::to_string(i) + "\n";
    notes.resize(kNotesSize);
    std::ofstream(docs / "notes.txt", std::ios::binary) << notes;
    // The folder's times last: writing in it moves them.
    hosts = {{"notes.txt", docs / "notes.txt"}, {"docs", docs}};
    for (const auto& [name, host] : hosts) {
      const timespec times[2] = {kAccessTime, kWriteTime};
      ok = ::utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 && ok;
    }
  }
  bool Ok() const { return ok; }
  // The host file of a name the listings show.
  const fs::path* Host(const std::string& name) const {
    for (const auto& [known, host] : hosts) {
      if (known == name) return &host;
    }
    return nullptr;
  }

 private:
  TempDeviceRoot root;
  // The names the listings show and their host files.
  std::vector<std::pair<std::string, fs::path>> hosts;
  bool ok = true;
};

// --- client messages -----------------------------------------------------------

void PutU16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void PutU32(Bytes& out, uint32_t value) {
  PutU16(out, static_cast<uint16_t>(value >> 16));
  PutU16(out, static_cast<uint16_t>(value));
}

Bytes U32Bytes(uint32_t value) {
  Bytes out;
  PutU32(out, value);
  return out;
}

Bytes SetPixelFormatBytes(const PixelFormat& format) {
  Bytes out{rfbclient::kMsgSetPixelFormat, 0, 0, 0};
  const auto wire = rfbclient::PixelFormatToWire(format);
  out.insert(out.end(), wire.begin(), wire.end());
  return out;
}

Bytes SetEncodingsBytes() {
  Bytes out{rfbclient::kMsgSetEncodings, 0};
  PutU16(out, 2);
  PutU32(out, static_cast<uint32_t>(kHextile));
  PutU32(out, static_cast<uint32_t>(kRaw));
  return out;
}

Bytes FullUpdateRequestBytes() {
  Bytes out{rfbclient::kMsgFramebufferUpdateRequest, 0};
  for (const int value : {0, 0, kWidth, kHeight}) PutU16(out, static_cast<uint16_t>(value));
  return out;
}

Bytes FileTransferBytes(uint8_t contentType, uint16_t param, uint32_t size, std::string_view text) {
  return rfbclient::FileTransferMessage(contentType, param, size, text);
}

// --- server messages -------------------------------------------------------------

// A file-transfer message: type, content type, parameter (little-endian),
// size, length, data.
constexpr size_t kReplyHeader = rfbclient::kFileTransferHeaderSize;
constexpr size_t kCreationTimeAt = kReplyHeader + 4;
constexpr size_t kObjectIdAt = kReplyHeader + 36;
constexpr size_t kEntryNameAt = kReplyHeader + 44;
constexpr size_t kFiletimeSize = 8;
constexpr size_t kObjectIdSize = 4;
// 100 ns intervals from 1601 to 1970.
constexpr uint64_t kUnixEpochAsFiletime = 116'444'736'000'000'000;

uint8_t ContentType(const Bytes& m) { return m.size() > 1 ? m[1] : 0; }
uint16_t Param(const Bytes& m) {
  return m.size() > 3 ? static_cast<uint16_t>(m[2] | m[3] << 8) : 0;
}
uint32_t Size(const Bytes& m) {
  return m.size() >= 8 ? uint32_t{m[4]} << 24 | uint32_t{m[5]} << 16 | uint32_t{m[6]} << 8 | m[7]
                       : 0;
}

bool IsEntry(const Bytes& m) {
  return m.size() == kReplyHeader + rfbclient::kDirectoryEntrySize &&
         m[0] == rfbclient::kMsgFileTransfer && ContentType(m) == rfbclient::kDirectoryReplyMsg &&
         Param(m) == rfbclient::kDirectoryEntry;
}

bool EndsListing(const Bytes& m) {
  return ContentType(m) == rfbclient::kDirectoryReplyMsg && Param(m) == rfbclient::kEndOfListing;
}

bool EndsDownload(const Bytes& m) {
  return ContentType(m) == rfbclient::kEndOfFileMsg ||
         ContentType(m) == rfbclient::kAbortFileTransferMsg ||
         (ContentType(m) == rfbclient::kFileHeaderMsg && Size(m) == rfbclient::kFailedSize);
}

void PutLittle(Bytes& out, size_t at, uint64_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// --- the script of an exchange ------------------------------------------------------

// A client message, or the server messages that answer: one, or with `until`
// those up to the first for which it holds.
struct Step {
  Side side;
  std::string_view kind;
  Bytes bytes;
  std::function<bool(const Bytes&)> until;
};

std::vector<Step> Script(const Case& c) {
  std::vector<Step> s;
  const auto client = [&s](std::string_view kind, Bytes bytes) {
    s.push_back({Side::kClient, kind, std::move(bytes), nullptr});
  };
  const auto server = [&s](std::string_view kind,
                           std::function<bool(const Bytes&)> until = nullptr) {
    s.push_back({Side::kServer, kind, {}, std::move(until)});
  };
  server(kVersion);
  client(kVersion, Bytes(c.version.begin(), c.version.end()));
  server(kSecurityType);
  if (*c.password != '\0') {
    server(kChallenge);
    client(kAuthResponse, Bytes(rfbclient::kChallengeSize));
    server(kSecurityResult);
  }
  client(kClientInit, {1});
  server(kServerInit);
  client(kSetPixelFormat, SetPixelFormatBytes(c.format));
  client(kSetEncodings, SetEncodingsBytes());
  client(kUpdateRequest, FullUpdateRequestBytes());
  server(kUpdate);
  if (!c.FileTransfer()) return s;
  client(kDriveListRequest,
         FileTransferBytes(rfbclient::kDirectoryRequestMsg, rfbclient::kDriveList, 0, ""));
  server(kFileTransfer);
  client(kDirectoryRequest, FileTransferBytes(rfbclient::kDirectoryRequestMsg,
                                              rfbclient::kDirectoryListing, 0, "C:\\"));
  server(kFileTransfer, EndsListing);
  client(kDirectoryRequest, FileTransferBytes(rfbclient::kDirectoryRequestMsg,
                                              rfbclient::kDirectoryListing, 0, "[\\]docs\\"));
  server(kFileTransfer, EndsListing);
  client(kFileRequest, FileTransferBytes(rfbclient::kFileRequestMsg, 0, 0, "[\\docs\\]notes.txt"));
  server(kFileTransfer, EndsDownload);
  return s;
}

// --- the viewer -----------------------------------------------------------------------

class Viewer {
 public:
  Viewer(const Case& c, const DeviceFiles& files) : exchangeCase(c), deviceFiles(files) {}

  bool Connect(uint16_t port) { return client.Connect(port); }
  const std::string& LastError() const { return client.LastError(); }

  // Sends a client message; the response to the challenge is computed.
  bool Send(const Message& m, std::string& error) {
    if (m.kind == kAuthResponse) return Sent(client.SendAuthResponse(exchangeCase.password), error);
    if (m.HasUnrecorded()) {
      error = "a client message with bytes not recorded";
      return false;
    }
    if (m.kind == kSetPixelFormat) {
      // The client decodes the updates that follow in this format.
      if (m.bytes.size() != 4 + rfbclient::kPixelFormatWireSize) {
        error = "a SetPixelFormat of " + std::to_string(m.bytes.size()) + " bytes";
        return false;
      }
      client.SetFormat(rfbclient::PixelFormatFromWire(
          std::span(m.bytes).subspan<4, rfbclient::kPixelFormatWireSize>()));
    }
    return Sent(client.SendRaw(m.bytes), error);
  }

  // The next server message of `kind`, read as the protocol frames it.
  // Repeats of the update already received are passed over, each only once
  // it has proved equal to it byte for byte.
  bool Receive(std::string_view kind, Bytes& got, std::string& error) {
    if (kind == kUpdate || kind == kFileTransfer) return Framed(kind, got, error);
    if (std::find(kHandshakeKinds.begin(), kHandshakeKinds.end(), kind) == kHandshakeKinds.end()) {
      error = "no way to read a server message of kind \"" + std::string(kind) + "\"";
      return false;
    }
    if (!ReadHandshake(kind)) {
      error = client.LastError();
      return false;
    }
    if (kind == kVersion) {
      got.assign(client.ServerVersion().begin(), client.ServerVersion().end());
    } else if (kind == kSecurityType) {
      got = U32Bytes(client.SecurityType());
    } else if (kind == kChallenge) {
      got.assign(client.ChallengeBytes().begin(), client.ChallengeBytes().end());
    } else if (kind == kSecurityResult) {
      got = U32Bytes(client.SecurityResult().value_or(0));
    } else {
      got = client.ServerInit().raw;
    }
    return true;
  }

  // Reads on until the first kForcedUpdates updates have all come, each the
  // same as the one recorded.
  bool DrainForcedUpdates(std::string& error) {
    while (client.UpdatesRead() < kForcedUpdates) {
      rfbclient::ServerMessage message;
      Bytes got;
      if (!client.ReadServerMessage(message, &got)) {
        error = client.LastError();
        return false;
      }
      if (got != lastUpdate) {
        error = "update " + std::to_string(client.UpdatesRead()) + " of the first " +
                std::to_string(kForcedUpdates) +
                " is not the one recorded: " + Difference(lastUpdate, got);
        return false;
      }
    }
    return true;
  }

  // What the recording keeps of a server message: all but what differs
  // from run to run.
  static Message Recorded(std::string_view kind, const Bytes& got) {
    Message m{Side::kServer, std::string(kind), {}, {}, 0};
    for (const uint8_t byte : got) m.Append(byte);
    if (kind == kChallenge) m.Unrecord(0, got.size());
    if (kind == kFileTransfer && IsEntry(got)) {
      m.Unrecord(kCreationTimeAt, kFiletimeSize);
      m.Unrecord(kObjectIdAt, kObjectIdSize);
    }
    return m;
  }

  // The recorded bytes with the ones not recorded filled in: the challenge
  // as received, a folder entry's change time and object identifier from
  // its file.
  bool Expected(const Message& m, const Bytes& got, Bytes& expected, std::string& error) const {
    expected = m.bytes;
    if (!m.HasUnrecorded()) return true;
    Bytes live;
    if (m.kind == kChallenge) {
      live = got;
    } else if (m.kind == kFileTransfer && IsEntry(m.bytes) &&
               !EntryFromFile(m.bytes, live, error)) {
      return false;
    }
    for (size_t i = 0; i < expected.size(); ++i) {
      if (!m.unrecorded[i]) continue;
      if (i >= live.size()) {
        error = "byte " + std::to_string(i) + " is not recorded and has no value to stand in";
        return false;
      }
      expected[i] = live[i];
    }
    return true;
  }

 private:
  bool Sent(bool sent, std::string& error) {
    if (!sent) error = "send failed: " + client.LastError();
    return sent;
  }

  // The handshake's messages, each of the size the protocol gives it.
  bool ReadHandshake(std::string_view kind) {
    if (kind == kVersion) return client.ReadServerVersion();
    if (kind == kSecurityType) return client.ReadSecurityType();
    if (kind == kChallenge) return client.ReadChallenge();
    if (kind == kSecurityResult) return client.ReadSecurityResult();
    return client.ReadServerInit();
  }

  bool Framed(std::string_view kind, Bytes& got, std::string& error) {
    for (int repeats = 0; repeats <= kMaxRepeats; ++repeats) {
      rfbclient::ServerMessage message;
      if (!client.ReadServerMessage(message, &got)) {
        error = client.LastError();
        return false;
      }
      const bool update = message.type == rfbclient::kServerMsgFramebufferUpdate;
      if (!update || lastUpdate.empty()) {
        if (update) lastUpdate = got;
        return true;
      }
      if (got == lastUpdate) continue;
      error = "an update that is not the one received before it: " + Difference(lastUpdate, got);
      return false;
    }
    error = "more than " + std::to_string(kMaxRepeats) + " repeated updates where " +
            std::string(kind) + " was due";
    return false;
  }

  // An entry record with its creation time and object identifier as the
  // host reports them for the file it names.
  bool EntryFromFile(const Bytes& entry, Bytes& live, std::string& error) const {
    const auto nameStart = entry.begin() + kEntryNameAt;
    const std::string name(nameStart, std::find(nameStart, entry.end(), uint8_t{0}));
    const fs::path* host = deviceFiles.Host(name);
    struct stat st {};
    if (host == nullptr || ::lstat(host->c_str(), &st) != 0) {
      error = "no file for the entry \"" + name + "\"";
      return false;
    }
    const uint64_t ticks = static_cast<uint64_t>(st.st_ctim.tv_sec) * 10'000'000 +
                           static_cast<uint64_t>(st.st_ctim.tv_nsec) / 100;
    live.assign(entry.size(), 0);
    PutLittle(live, kCreationTimeAt, ticks + kUnixEpochAsFiletime, kFiletimeSize);
    PutLittle(live, kObjectIdAt, static_cast<uint32_t>(st.st_ino), kObjectIdSize);
    return true;
  }

  const Case& exchangeCase;
  const DeviceFiles& deviceFiles;
  RfbClient client{kMessageLimit};
  Bytes lastUpdate;
};

std::string Where(const Case& c, const Message& m) {
  return std::string(c.name) + ", " + (m.line > 0 ? "line " + std::to_string(m.line) + " " : "") +
         "(" + (m.side == Side::kServer ? "server " : "client ") + m.kind + ")";
}

::testing::AssertionResult Drained(const Case& c, Viewer& viewer) {
  std::string error;
  if (!viewer.DrainForcedUpdates(error))
    return ::testing::AssertionFailure() << c.name << ": " << error;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Replay(const Case& c, const Exchange& recorded, Viewer& viewer) {
  for (const Message& m : recorded.messages) {
    std::string error;
    if (m.side == Side::kClient) {
      if (!viewer.Send(m, error))
        return ::testing::AssertionFailure() << Where(c, m) << ": " << error;
      continue;
    }
    Bytes got;
    Bytes expected;
    if (!viewer.Receive(m.kind, got, error) || !viewer.Expected(m, got, expected, error)) {
      return ::testing::AssertionFailure() << Where(c, m) << ": " << error;
    }
    const std::string difference = Difference(expected, got);
    if (!difference.empty())
      return ::testing::AssertionFailure() << Where(c, m) << ": " << difference;
  }
  return Drained(c, viewer);
}

::testing::AssertionResult Record(const Case& c, Viewer& viewer, Exchange& recorded) {
  recorded = {c.name, {}};
  for (const Step& step : Script(c)) {
    std::string error;
    if (step.side == Side::kClient) {
      Message m{Side::kClient, std::string(step.kind), {}, {}, 0};
      for (const uint8_t byte : step.bytes) m.Append(byte, step.kind != kAuthResponse);
      if (!viewer.Send(m, error))
        return ::testing::AssertionFailure() << Where(c, m) << ": " << error;
      recorded.messages.push_back(std::move(m));
      continue;
    }
    for (int replies = 0;; ++replies) {
      Bytes got;
      if (replies == kMaxReplies) {
        return ::testing::AssertionFailure()
               << c.name << ": no end after " << kMaxReplies << " replies";
      }
      if (!viewer.Receive(step.kind, got, error)) {
        return ::testing::AssertionFailure() << c.name << ", server " << step.kind << ": " << error;
      }
      recorded.messages.push_back(Viewer::Recorded(step.kind, got));
      if (!step.until || step.until(got)) break;
    }
  }
  return Drained(c, viewer);
}

// --- the fixture file ------------------------------------------------------------------

constexpr std::string_view kFixtureHeader =
    "Exchanges of viewers with the server, recorded by test_exchange (see\n"
    "ExchangeTest.cpp, which also says how to record them again). One message a\n"
    "line: the side that sent it, what it is, its bytes in hex; \"..\" is a byte\n"
    "that differs from run to run and is filled in on replay.";

bool Recording() { return std::getenv(kRecordVariable) != nullptr; }

std::optional<std::vector<Exchange>> LoadFixture(std::string& error) {
  std::ifstream in(kFixturePath, std::ios::binary);
  if (!in) {
    error = "no fixture file " + std::string(kFixturePath);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseFixture(text.str(), error);
}

// Puts `recorded` in the file in place of its old recording, the exchanges in
// the order of the table.
bool StoreRecording(const Exchange& recorded) {
  std::string ignored;
  const auto old = LoadFixture(ignored).value_or(std::vector<Exchange>{});
  std::vector<Exchange> all;
  for (const Case& c : kCases) {
    if (c.name == recorded.name) {
      all.push_back(recorded);
      continue;
    }
    const auto it =
        std::find_if(old.begin(), old.end(), [&c](const Exchange& e) { return e.name == c.name; });
    if (it != old.end()) all.push_back(*it);
  }
  std::ofstream out(kFixturePath, std::ios::binary | std::ios::trunc);
  out << FormatFixture(all, kFixtureHeader);
  return static_cast<bool>(out);
}

// --- the test ---------------------------------------------------------------------------

ServerSettings SettingsFor(const Case& c) {
  ServerSettings settings;
  settings.encoding = c.encoding;
  settings.security = static_cast<int32_t>(*c.password != '\0' ? rfbclient::kSecurityVncAuth
                                                               : rfbclient::kSecurityNone);
  settings.password = c.password;
  settings.uFreq = kUpdatePeriodMs;
  return settings;
}

// Test names and failures show the exchange by its name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Exchanges : public ::testing::TestWithParam<Case> {};

TEST_P(Exchanges, ServerSendsTheRecordedBytes) {
  const Case& c = GetParam();
  std::optional<Exchange> recorded;
  if (!Recording()) {
    std::string error;
    const auto fixture = LoadFixture(error);
    ASSERT_TRUE(fixture) << error;
    const auto it = std::find_if(fixture->begin(), fixture->end(),
                                 [&c](const Exchange& e) { return e.name == c.name; });
    ASSERT_NE(it, fixture->end()) << "no recording of " << c.name << " in " << kFixturePath;
    recorded = *it;
  }

  DeviceFiles files;
  ASSERT_TRUE(files.Ok()) << "could not set the files' times";
  LogCapture log;
  ServerRunner runner(SettingsFor(c), kWidth, kHeight);
  ASSERT_TRUE(runner.Listening());
  Paint(runner.Device());
  Viewer viewer(c, files);
  ASSERT_TRUE(viewer.Connect(runner.Port())) << viewer.LastError();

  if (recorded) {
    EXPECT_TRUE(Replay(c, *recorded, viewer));
    return;
  }
  Exchange fresh;
  ASSERT_TRUE(Record(c, viewer, fresh));
  ASSERT_TRUE(StoreRecording(fresh)) << "could not write " << kFixturePath;
}

INSTANTIATE_TEST_SUITE_P(Table, Exchanges, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return row.param.name; });

}  // namespace
}  // namespace quillora::test::exchange
