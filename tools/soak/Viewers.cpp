#include "Viewers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>

#include "RfbClient.h"

namespace quillora::soak {

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using rfbclient::IoStatus;
using rfbclient::RfbClient;

// Every read of a viewer waits at most this long: the server sends a
// requested full update at once, and a sanitizer build on a loaded machine
// is slow but not this slow.
constexpr Millis kReadLimit{15'000};
constexpr Millis kConnectLimit{5'000};
constexpr Millis kRetryPause{50};
constexpr Millis kHoldMin{0};
constexpr Millis kHoldMax{4'000};
// A slot this far behind its share gives the lost time up.
constexpr Millis kBehindLimit{10'000};
constexpr size_t kFaultLines = 20;
constexpr size_t kRoundTripSize = 20'000;

// How often each behaviour is drawn, in Behaviour's order.
constexpr std::array<int, kBehaviours> kWeights = {5, 2, 2, 2, 1, 1, 1, 2, 4};

PixelFormat FormatFor(int choice) {
  switch (choice) {
    case 0:
      return {8, 8, 0, 1, 7, 7, 3, 0, 3, 6, {}};  // bgr233
    case 1:
      return {16, 16, 0, 1, 31, 63, 31, 11, 5, 0, {}};
    case 2:
      return {32, 24, 1, 1, 255, 255, 255, 16, 8, 0, {}};  // big-endian
    default:
      return {32, 24, 0, 1, 255, 255, 255, 16, 8, 0, {}};
  }
}

// The source address of a slot's nth connection: 127.S.H.L, never 127.0.0.x.
in_addr_t SourceAddress(int slot, uint64_t cycle) {
  const uint32_t low = static_cast<uint32_t>(cycle % 250) + 1;
  const uint32_t high = static_cast<uint32_t>((cycle / 250) % 250) + 1;
  const uint32_t s = static_cast<uint32_t>(slot % 200) + 10;
  return htonl(127u << 24 | s << 16 | high << 8 | low);
}

enum class ConnectResult { kConnected, kRefused, kFailed };

ConnectResult ConnectFrom(in_addr_t source, uint16_t port, int& out, std::string& error) {
  out = -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return ConnectResult::kFailed;
  }
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = source;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
    error = std::string("bind: ") + std::strerror(errno);
    ::close(fd);
    return ConnectResult::kFailed;
  }
  int err = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(kConnectLimit.count())) <= 0) {
        err = ETIMEDOUT;
      } else {
        socklen_t length = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
      }
    }
  }
  if (err != 0) {
    ::close(fd);
    if (err == ECONNREFUSED || err == ECONNRESET) return ConnectResult::kRefused;
    error = std::string("connect: ") + std::strerror(err);
    return ConnectResult::kFailed;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  out = fd;
  return ConnectResult::kConnected;
}

// Ends the connection with a reset instead of an orderly close.
void Reset(RfbClient& client) {
  if (!client.IsOpen()) return;
  const linger now{1, 0};
  ::setsockopt(client.Fd(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  client.Close();
}

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

int Below(std::mt19937& rng, int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

Millis Left(Clock::time_point until) {
  return std::max(Millis{0}, std::chrono::duration_cast<Millis>(until - Clock::now()));
}

// What one connection did: nothing to say, or a fault.
using Outcome = std::optional<std::string>;

Outcome Failed(const char* step, const RfbClient& client) {
  return std::string(step) + ": " + client.LastError();
}

// Letters typed and a line drawn with the first button held.
bool TypeAndDraw(RfbClient& client, std::mt19937& rng, int width, int height) {
  for (int i = 0; i < 3; ++i) {
    const uint32_t keysym = 'a' + static_cast<uint32_t>(Below(rng, 26));
    if (!client.SendKeyEvent(true, keysym) || !client.SendKeyEvent(false, keysym)) return false;
  }
  const int x = Below(rng, std::max(width, 1));
  const int y = Below(rng, std::max(height, 1));
  for (int step = 0; step < 4; ++step) {
    const auto px = static_cast<uint16_t>(std::min(x + step * 5, std::max(width - 1, 0)));
    const auto py = static_cast<uint16_t>(std::min(y + step * 3, std::max(height - 1, 0)));
    if (!client.SendPointerEvent(step < 3 ? 1 : 0, px, py)) return false;
  }
  return true;
}

bool ChooseEncodings(RfbClient& client, std::mt19937& rng) {
  static const std::vector<std::vector<int32_t>> kChoices = {{5, 0}, {0}, {5}, {0, 5}};
  return client.SendSetEncodings(kChoices[static_cast<size_t>(Below(rng, 4))]);
}

// Set when the update after a format change could not be decoded in the
// new format: see Watch.
constexpr const char* kFormatCrossed = "format change crossed an update";

Outcome Watch(RfbClient& client, std::mt19937& rng, const ViewerSettings& settings,
              Clock::time_point until) {
  if (!client.Handshake(settings.password.c_str())) return Failed("handshake", client);
  const int width = client.ServerInit().width;
  const int height = client.ServerInit().height;
  if (!client.SendSetPixelFormat(FormatFor(Below(rng, 4))) || !ChooseEncodings(client, rng) ||
      !client.SendFullUpdateRequest(false)) {
    return Failed("requests", client);
  }
  // The server sends an update whenever its screen changed, on its own
  // period, whatever was asked for: a SetPixelFormat sent while an update is
  // already encoded crosses it, and that update comes in the older format.
  // The viewer cannot tell from the stream, so the update after a change
  // that fails to decode is counted apart (the connection is then lost).
  // Updates since the last change; an old-format update may even decode,
  // and the stream is then lost at the next.
  int sinceChange = 2;
  Clock::time_point lastUpdate = Clock::now();
  int updates = 0;
  while (Clock::now() < until || updates == 0) {
    const IoStatus ready = client.WaitReadable(std::clamp(Left(until), Millis{1}, Millis{500}));
    if (ready == IoStatus::kTimeout) {
      // The first six updates come whatever the screen does.
      if (updates < 6 && Clock::now() - lastUpdate > kReadLimit) {
        return std::string("no update within the limit after the handshake");
      }
      continue;
    }
    if (ready != IoStatus::kOk) return Failed("wait for an update", client);
    rfbclient::ServerMessage message;
    if (!client.ReadServerMessage(message, nullptr, kReadLimit)) {
      if (sinceChange < 2 && client.LastStatus() == IoStatus::kProtocol) {
        return std::string(kFormatCrossed);
      }
      return Failed("update", client);
    }
    if (message.type != rfbclient::kServerMsgFramebufferUpdate) continue;
    ++updates;
    ++sinceChange;
    lastUpdate = Clock::now();
    if (!TypeAndDraw(client, rng, width, height)) return Failed("input", client);
    if (Below(rng, 10) == 0) {
      if (!client.SendSetPixelFormat(FormatFor(Below(rng, 4))) || !ChooseEncodings(client, rng)) {
        return Failed("format change", client);
      }
      sinceChange = 0;
    }
    if (!client.SendFullUpdateRequest(Below(rng, 5) != 0)) return Failed("update request", client);
  }
  client.Close();
  return std::nullopt;
}

// Waits out the connection's share of the minute, as a person would before
// the next step, while the server waits on the viewer.
void Linger(Clock::time_point until) { std::this_thread::sleep_for(Left(until)); }

Outcome WrongPassword(RfbClient& client, const ViewerSettings& settings,
                      Clock::time_point until) {
  const std::string wrong = settings.password + "x";
  if (!client.ReadServerVersion() || !client.SendVersion() || !client.ReadSecurityType()) {
    return Failed("handshake", client);
  }
  if (client.SecurityType() != rfbclient::kSecurityVncAuth) {
    return std::string("security type ") + std::to_string(client.SecurityType()) +
           " where a password is set";
  }
  if (!client.ReadChallenge()) return Failed("challenge", client);
  Linger(until);  // typing
  if (!client.SendAuthResponse(wrong.c_str()) ||
      !client.ReadSecurityResult()) {
    return Failed("authentication", client);
  }
  if (client.SecurityResult() == rfbclient::kSecurityResultOk) {
    return std::string("a wrong password was accepted");
  }
  // The server closes after the failure.
  if (!client.ReadUntilClosed(kReadLimit)) return Failed("close after a refusal", client);
  return std::nullopt;
}

Outcome StopReading(RfbClient& client, std::mt19937& rng, const ViewerSettings& settings,
                    Clock::time_point until) {
  if (!client.Handshake(settings.password.c_str())) return Failed("handshake", client);
  const int32_t raw[] = {0};
  if (!client.SendSetPixelFormat(FormatFor(3)) || !client.SendSetEncodings(raw)) {
    return Failed("requests", client);
  }
  // Full updates asked for and never read: the server's sends fill the
  // socket buffers and then wait on this viewer.
  for (int i = 0; i < 30; ++i) {
    if (!client.SendFullUpdateRequest(false)) break;
  }
  Linger(until);
  if (Below(rng, 2) == 0) {
    Reset(client);
  } else {
    client.Close();
  }
  return std::nullopt;
}

Outcome ResetMidUpdate(RfbClient& client, std::mt19937& rng, const ViewerSettings& settings,
                       Clock::time_point until) {
  if (!client.Handshake(settings.password.c_str())) return Failed("handshake", client);
  Linger(until);
  const int32_t raw[] = {0};
  if (!client.SendSetPixelFormat(FormatFor(3)) || !client.SendSetEncodings(raw) ||
      !client.SendFullUpdateRequest(false)) {
    return Failed("requests", client);
  }
  std::vector<uint8_t> part(static_cast<size_t>(1 + Below(rng, 60'000)));
  if (!client.ReadExact(part, kReadLimit)) return Failed("start of an update", client);
  Reset(client);
  return std::nullopt;
}

Outcome ResetMidDownload(RfbClient& client, std::mt19937& rng, const ViewerSettings& settings,
                         Clock::time_point until) {
  if (!client.Handshake(settings.password.c_str(), rfbclient::kVersion34)) {
    return Failed("handshake", client);
  }
  Linger(until);
  if (!client.SendFileRequest(settings.downloadName, Below(rng, 2) == 0)) {
    return Failed("file request", client);
  }
  rfbclient::FileTransferMsg reply;
  if (!client.ReadFileTransferReply(reply, nullptr, kReadLimit)) return Failed("file header", client);
  const int packets = Below(rng, 4);
  for (int i = 0; i < packets && reply.contentType == rfbclient::kFileHeaderMsg &&
                  reply.size != rfbclient::kFailedSize;
       ++i) {
    rfbclient::FileTransferMsg packet;
    if (!client.ReadFileTransferReply(packet, nullptr, kReadLimit)) {
      return Failed("file packet", client);
    }
  }
  Reset(client);
  return std::nullopt;
}

Outcome ResetMidUpload(RfbClient& client, std::mt19937& rng, const ViewerSettings& settings,
                       int slot, Clock::time_point until) {
  if (!client.Handshake(settings.password.c_str(), rfbclient::kVersion34)) {
    return Failed("handshake", client);
  }
  Linger(until);
  const std::string name = "\\up-" + std::to_string(slot) + ".bin";
  if (!client.SendFileOffer(name, 0x51554C4C)) return Failed("offer", client);
  rfbclient::FileTransferMsg reply;
  if (!client.ReadFileTransferReply(reply, nullptr, kReadLimit)) return Failed("offer reply", client);
  const int packets = 1 + Below(rng, 5);
  for (int i = 0; i < packets; ++i) {
    const auto block = RandomBytes(rng, rfbclient::kFileBlockSize);
    if (!client.SendFilePacket(block, Below(rng, 2) == 0)) break;
  }
  Reset(client);
  return std::nullopt;
}

Outcome FileRoundTrip(RfbClient& client, std::mt19937& rng, const ViewerSettings& settings,
                      int slot) {
  if (!client.Handshake(settings.password.c_str(), rfbclient::kVersion34)) {
    return Failed("handshake", client);
  }
  const std::string name = "\\round-" + std::to_string(slot) + ".bin";
  // Half noise, half runs, so that compressed and plain blocks both go.
  auto content = RandomBytes(rng, kRoundTripSize);
  std::fill(content.begin(), content.begin() + kRoundTripSize / 2, uint8_t{'q'});
  if (!client.Upload(name, content, Below(rng, 2) == 0, kReadLimit)) {
    // Another viewer's transfer may hold the server's one file transfer:
    // a refused offer is an answer, not a fault.
    if (client.LastStatus() == IoStatus::kProtocol) return std::nullopt;
    return Failed("upload", client);
  }
  rfbclient::DownloadResult result;
  if (!client.Download(name, Below(rng, 2) == 0, result, kReadLimit)) {
    return Failed("download", client);
  }
  if (result.opened && result.content != content) {
    return std::string("downloaded ") + std::to_string(result.content.size()) +
           " bytes that differ from the " + std::to_string(content.size()) + " uploaded";
  }
  client.Close();
  return std::nullopt;
}

Outcome Garbage(RfbClient& client, std::mt19937& rng, const ViewerSettings& settings,
                Clock::time_point until) {
  const int kind = Below(rng, 5);
  if (kind == 0) {
    // No version at all: the server gives up on the handshake.
    if (!client.ReadServerVersion()) return Failed("version", client);
    Linger(until);
    client.SendRaw(RandomBytes(rng, rfbclient::kVersionSize));
    client.ReadUntilClosed(Millis{2'000});
    Reset(client);
    return std::nullopt;
  }
  if (!client.Handshake(settings.password.c_str())) return Failed("handshake", client);
  Linger(until);
  switch (kind) {
    case 1:  // noise, which may hold messages that make sense
      client.SendRaw(RandomBytes(rng, static_cast<size_t>(1 + Below(rng, 4096))));
      break;
    case 2: {  // a message type no viewer sends
      auto bytes = RandomBytes(rng, 64);
      bytes[0] = static_cast<uint8_t>(200 + Below(rng, 50));
      client.SendRaw(bytes);
      break;
    }
    case 3: {  // cut text announcing far more than comes
      const uint8_t text[] = {'s', 'o', 'a', 'k'};
      client.SendClientCutText(std::span<const uint8_t>(text), 0x7FFFFFFFu);
      break;
    }
    default: {  // encodings announcing more than come
      const int32_t encodings[] = {5, 0};
      client.SendSetEncodings(encodings, uint16_t{0xFFFF});
      break;
    }
  }
  client.ReadUntilClosed(Millis{1'000 + Below(rng, 1'000)});
  Reset(client);
  return std::nullopt;
}

// Silent for its share of the minute at one step of the handshake, then
// gone.
Outcome HangUp(RfbClient& client, std::mt19937& rng, Clock::time_point until) {
  switch (Below(rng, 4)) {
    case 0:
      Linger(until);  // says nothing at all
      break;
    case 1:
      if (client.ReadServerVersion()) Linger(until);
      break;
    case 2:
      if (client.ReadServerVersion() && client.SendVersion()) Linger(until);
      break;
    default:
      // Parked at the password prompt, then a reset.
      if (client.ReadServerVersion() && client.SendVersion() && client.ReadSecurityType() &&
          client.SecurityType() == rfbclient::kSecurityVncAuth && client.ReadChallenge()) {
        Linger(until);
      }
      Reset(client);
      return std::nullopt;
  }
  client.Close();
  return std::nullopt;
}

Behaviour Draw(std::mt19937& rng) {
  int total = 0;
  for (int w : kWeights) total += w;
  int pick = Below(rng, total);
  for (int i = 0; i < kBehaviours; ++i) {
    if (pick < kWeights[static_cast<size_t>(i)]) return static_cast<Behaviour>(i);
    pick -= kWeights[static_cast<size_t>(i)];
  }
  return Behaviour::kHangUp;
}

}  // namespace

const char* BehaviourName(Behaviour behaviour) {
  switch (behaviour) {
    case Behaviour::kWatch:
      return "watch, type and draw";
    case Behaviour::kWrongPassword:
      return "wrong password";
    case Behaviour::kStopReading:
      return "stop reading";
    case Behaviour::kResetMidUpdate:
      return "reset mid-update";
    case Behaviour::kResetMidDownload:
      return "reset mid-download";
    case Behaviour::kResetMidUpload:
      return "reset mid-upload";
    case Behaviour::kFileRoundTrip:
      return "upload and download";
    case Behaviour::kGarbage:
      return "garbage";
    case Behaviour::kHangUp:
      return "hang up in the handshake";
  }
  return "?";
}

Viewers::Viewers(ViewerSettings viewerSettings) : settings(std::move(viewerSettings)) {}

Viewers::~Viewers() { Stop(); }

void Viewers::Start() {
  stopping = false;
  for (int slot = 0; slot < settings.slots; ++slot) threads.emplace_back([this, slot] { RunSlot(slot); });
}

void Viewers::Stop() {
  stopping = true;
  for (auto& thread : threads) thread.join();
  threads.clear();
}

void Viewers::SetServerDown(bool isDown) {
  if (isDown) ++epoch;
  down = isDown;
  if (!isDown) ++epoch;
}

ViewerCounts Viewers::Counts() {
  std::lock_guard lock(countsMutex);
  return counts;
}

std::vector<std::string> Viewers::Faults() {
  std::lock_guard lock(countsMutex);
  return faults;
}

void Viewers::Note(int slot, Behaviour behaviour, uint64_t epochAtStart,
                   const std::string& what) {
  // The server went down under the connection, or the run is ending: what
  // failed then was bound to.
  if (epoch.load() != epochAtStart || down.load() || stopping.load()) return;
  std::lock_guard lock(countsMutex);
  ++counts.unexpected;
  if (faults.size() < kFaultLines) {
    faults.push_back("slot " + std::to_string(slot) + ", " + BehaviourName(behaviour) + ": " +
                     what);
  }
}

void Viewers::RunSlot(int slot) {
  std::mt19937 rng(static_cast<uint32_t>(7919 * slot + 1));
  // A tenth more than asked for, for the seconds lost to the server's stops.
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
      std::chrono::nanoseconds(std::chrono::minutes(1)).count() * settings.slots * 10 /
      (11 * std::max(settings.cyclesPerMinute, 1))));
  // The slots start spread over one period.
  Clock::time_point due = Clock::now() + period * slot / std::max(settings.slots, 1);
  uint64_t cycle = 0;
  while (!stopping.load()) {
    if (down.load()) {
      std::this_thread::sleep_for(Millis{10});
      continue;
    }
    const uint64_t epochAtStart = epoch.load();
    int fd = -1;
    std::string error;
    const ConnectResult connected =
        ConnectFrom(SourceAddress(slot, cycle++), settings.port, fd, error);
    if (connected != ConnectResult::kConnected) {
      if (connected == ConnectResult::kRefused) {
        std::lock_guard lock(countsMutex);
        ++counts.refused;
      } else {
        Note(slot, Behaviour::kHangUp, epochAtStart, error);
      }
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    const auto now = Clock::now();
    if (now - due > kBehindLimit) due = now;
    due += period;
    const auto until = now + std::clamp(std::chrono::duration_cast<Millis>(due - now), kHoldMin,
                                        kHoldMax);
    RfbClient client(kReadLimit);
    client.Adopt(fd);
    const Behaviour behaviour = Draw(rng);
    Outcome outcome;
    switch (behaviour) {
      case Behaviour::kWatch:
        outcome = Watch(client, rng, settings, until);
        break;
      case Behaviour::kWrongPassword:
        outcome = WrongPassword(client, settings, until);
        break;
      case Behaviour::kStopReading:
        outcome = StopReading(client, rng, settings, until);
        break;
      case Behaviour::kResetMidUpdate:
        outcome = ResetMidUpdate(client, rng, settings, until);
        break;
      case Behaviour::kResetMidDownload:
        outcome = ResetMidDownload(client, rng, settings, until);
        break;
      case Behaviour::kResetMidUpload:
        outcome = ResetMidUpload(client, rng, settings, slot, until);
        break;
      case Behaviour::kFileRoundTrip:
        outcome = FileRoundTrip(client, rng, settings, slot);
        break;
      case Behaviour::kGarbage:
        outcome = Garbage(client, rng, settings, until);
        break;
      case Behaviour::kHangUp:
        outcome = HangUp(client, rng, until);
        break;
    }
    client.Close();
    // Closed before the server said its version: turned away by a limit of
    // the server's (its log says which), not a fault of the connection.
    const bool turnedAway = outcome && client.ServerVersion().empty() &&
                            client.LastStatus() == IoStatus::kClosed;
    // Closed by the server later in the handshake: a setup ended to make
    // room for a newcomer. The run checks these against the server's records.
    const bool dropped = outcome && !turnedAway && outcome->rfind("handshake:", 0) == 0 &&
                         client.LastStatus() == IoStatus::kClosed;
    {
      std::lock_guard lock(countsMutex);
      ++counts.cycles;
      ++counts.byBehaviour[static_cast<int>(behaviour)];
      if (turnedAway) ++counts.turnedAway;
      if (dropped) ++counts.droppedInSetup;
    }
    const bool crossed = outcome && *outcome == kFormatCrossed;
    if (crossed) {
      std::lock_guard lock(countsMutex);
      ++counts.formatCrossed;
    }
    if (outcome && !turnedAway && !dropped && !crossed) {
      Note(slot, behaviour, epochAtStart, *outcome);
    }
  }
}

}  // namespace quillora::soak
