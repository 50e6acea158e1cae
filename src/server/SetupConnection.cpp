#include "server/SetupConnection.h"

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "capture/DevCpyFrameBuffer.h"
#include "capture/DirectDrawFrameBuffer.h"
#include "capture/RawFrameBuffer.h"
#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"
#include "log/DebugLog.h"
#include "platform/display/DisplayDevice.h"
#include "server/Audit.h"
#include "server/VNCServer.h"
#include "web/WebExchange.h"
#include "web/WebSocketStream.h"

namespace quillora {

namespace {
struct CaptureMethod {
  std::function<std::unique_ptr<FrameBuffer>()> make;
  const wchar_t* used;
  const wchar_t* unsupported;
};

// Tried in this order; the first whose Init succeeds serves the viewer.
const std::array<CaptureMethod, 3> kCaptureMethods = {{
    {[] { return std::make_unique<RawFrameBuffer>(); }, L"#FB Using: RawFrameBuffer!\n",
     L"#FB RawFrameBuffer not supported!\n"},
    {[] { return std::make_unique<DirectDrawFrameBuffer>(); },
     L"#FB Using: DirectDrawFrameBuffer!\n", L"#FB DirectDrawFrameBuffer not supported!\n"},
    {[] { return std::make_unique<DevCpyFrameBuffer>(); }, L"#FB Using: DevCpyFrameBuffer!\n",
     L"#FB DevCpyFrameBuffer not supported!\n"},
}};

bool DisplayGone() { return platform::CurrentDisplay()->Gone(); }

std::unique_ptr<FrameBuffer> ProbeCapture(platform::HWND desktop) {
  for (const CaptureMethod& method : kCaptureMethods) {
    auto source = method.make();
    if (source->Init(desktop)) {
      DebugPrint(method.used);
      return source;
    }
    DebugPrint(method.unsupported);
  }
  return nullptr;
}
struct PeerAddress {
  uint32_t address = 0;  // IPv4, network order; 0 when unknown
  std::wstring text;     // "a.b.c.d:port"
};

PeerAddress PeerOf(ByteStream& viewer) {
  const std::optional<StreamPeer> peer = viewer.Peer();
  if (!peer) return {0, L"(unknown address)"};
  return {peer->address, AddressText(peer->address) + L":" + std::to_wstring(peer->port)};
}

// Before the challenge: an address that has failed too often waits first.
// The wait ends early when the viewer hangs up, or the stream is interrupted
// (the server stops, or the setup is ended to make room); the handshake then
// ends too.
bool WaitForGuesses(VNCServer& server, const PeerAddress& peer, ByteStream& viewer) {
  const GuessThrottle::Wait wait = server.Guesses().Before(peer.address, GuessThrottle::Clock::now());
  if (wait.wait.count() <= 0) return true;
  if (wait.record) {
    const std::wstring what = L"failed passwords from " + AddressText(peer.address) + L": " +
                              std::to_wstring(wait.failures) + L" so far, its connections wait " +
                              std::to_wstring(wait.wait.count()) + L" ms before the challenge";
    DebugPrint(L"#32: Too many " + what + L"\n");
    Audit(L"Slowed down: " + what);
  }
  return !viewer.WaitForEnd(wait.wait);
}

void TellPassword(VNCServer& server, const PeerAddress& peer, VNCConnection::PasswordOutcome outcome,
                  std::chrono::milliseconds deadline) {
  switch (outcome) {
    case VNCConnection::PasswordOutcome::Accepted:
      server.Guesses().Succeeded(peer.address);
      break;
    case VNCConnection::PasswordOutcome::Refused:
      server.Guesses().Failed(peer.address, GuessThrottle::Clock::now());
      Audit(L"Viewer " + peer.text + L" refused: wrong password");
      break;
    case VNCConnection::PasswordOutcome::NoResponse:
      // The deadline ran out, the viewer hung up, or the server ended the setup.
      Audit(L"Viewer " + peer.text + L" ended without a whole password response (deadline " +
            std::to_wstring(deadline.count()) + L" ms)");
      break;
  }
}
// A viewer this setup will not serve: its stream leaves the setup's list
// before it is closed, so a Stop never interrupts a stream it no longer has.
void CloseUnserved(VNCServer& server, std::unique_ptr<ByteStream> viewer,
                   ByteStream* carrier = nullptr) {
  server.EndSetup(viewer.get());
  if (carrier) server.EndSetup(carrier);
  viewer->Interrupt();
  viewer->Close();
}
}  // namespace

int ExchangeVersions(ByteStream& viewer, std::chrono::milliseconds deadline) {
  std::array<char, kVersionSize> buffer;
  std::memcpy(buffer.data(), kServerVersion, kVersionSize);
  const auto bytes = std::span(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size());
  if (viewer.WriteAll(bytes, false) != kVersionSize) {
    // A version cut short or not sent leaves no stream a viewer can read.
    DebugPrint(L"#VNC -> Handshake send failed (version), connection closed\n");
    return kVersionSendFailed;
  }
  // TCP keeps no segment boundaries: the 12 bytes may come in pieces. Bytes
  // that have not come when the deadline passes keep the server's own text.
  viewer.ReadWithin(bytes, deadline);

  // The viewer's bytes are escaped: a newline or NUL in them must not write
  // a line of the viewer's own into the log.
  constexpr size_t kRecordedVersionBytes = 11;
  DebugPrint(L"#31: Client Version:" + PrintableBytes(std::span(buffer).first(kRecordedVersionBytes)) + L"\n");

  switch (buffer[10]) {
    case '3':
      DebugPrint(L"#36: Use protocol version 3.3\n");
      return 0;
    case '4':
      DebugPrint(L"#38: Use protocol version 3.4 (UltraVNC)\n");
      return 1;
    default:
      return 0;
  }
}

bool SetupWebConnection(VNCServer& server, std::unique_ptr<ByteStream> viewer) {
  ByteStream* const carrier = viewer.get();
  if (!server.BeginSetup(carrier)) {
    server.EndSetup(carrier);
    viewer->Close();
    return false;
  }
  // A client that stops reading a response is given up as a viewer is.
  viewer->SetWriteTimeout(server.Limits().connection.sendTimeout);
  // The request head has the version answer's deadline: a client that sends
  // it slowly is closed as a silent viewer is.
  web::WebAnswer answer = web::AnswerRequest(*viewer, server.Settings().webRoot,
                                             server.Limits().connection.handshakeDeadline);
  if (answer.kind != web::WebAnswer::Kind::kUpgraded) {
    CloseUnserved(server, std::move(viewer));
    return false;
  }
  // The TCP stream stays registered under the WebSocket one until the setup
  // ends: ending either ends the other's waits.
  return SetupConnection(server, std::make_unique<web::WebSocketStream>(std::move(viewer),
                                                                        std::move(answer.early)),
                         carrier);
}

bool SetupConnection(VNCServer& server, std::unique_ptr<ByteStream> viewer, ByteStream* carrier) {
  // From here until the stream is handed on, Stop interrupts it to end the
  // setup's waits; a server that is stopping sets up no one.
  ByteStream* const registered = viewer.get();
  if (!server.BeginSetup(registered)) {
    // The accept loop registered it already: it must leave the list before
    // it goes, or a later Stop would reach a stream that no longer exists.
    server.EndSetup(registered);
    if (carrier) server.EndSetup(carrier);
    viewer->Close();
    return false;
  }
  const ServerSettings& settings = server.Settings();
  const ConnectionLimits& limits = server.Limits().connection;
  // Sends always time out, so a viewer that stops reading cannot hold a
  // thread; the set-up's reads each have a deadline of their own.
  viewer->SetWriteTimeout(limits.sendTimeout);
  // Every update is a header followed by its data in a second send; waiting
  // for the viewer's delayed acknowledgement in between would cost ~40 ms.
  viewer->SetNoDelay();

  // A display whose X server has ended has no screen to probe, and never
  // gets one back: the refusal names the cause.
  auto source = DisplayGone() ? nullptr : ProbeCapture(server.DesktopWindow());
  if (!source) {
    DebugPrint(DisplayGone() ? kDisplayGoneRefusal
                             : L"#FB No capture method available, viewer refused!\n");
    CloseUnserved(server, std::move(viewer), carrier);
    return false;
  }

  const PeerAddress peer = PeerOf(*viewer);
  const int version = ExchangeVersions(*viewer, limits.handshakeDeadline);
  if (version == kVersionSendFailed) {
    CloseUnserved(server, std::move(viewer), carrier);
    return false;
  }
  Audit(L"Viewer " + peer.text + L" connected, class " + (version == 1 ? L"VNCv3_6" : L"VNCv3_3"));
  std::unique_ptr<VNCConnection> connection;
  if (version == 1) {
    connection = std::make_unique<VNCv3_6>(settings.encoding, settings.security,
                                           settings.password, settings.sName, std::move(source));
  } else {
    connection = std::make_unique<VNCv3_3>(settings.encoding, settings.security,
                                           settings.password, settings.sName, std::move(source));
  }
  connection->SetLimits(limits);
  connection->SetUpdateMode(settings.updates);
  if (settings.passwordUnusable) connection->RefuseEveryPassword();
  // Called within Start, while the connection holds the stream.
  connection->SetBeforeChallenge(
      [&server, &peer, registered] { return WaitForGuesses(server, peer, *registered); });
  connection->SetPasswordObserver([&server, &peer, &limits](VNCConnection::PasswordOutcome outcome) {
    TellPassword(server, peer, outcome, limits.passwordDeadline);
  });
  // From here the connection owns the stream. A failed handshake is never
  // left open with no ClientThread.
  if (!connection->Start(std::move(viewer))) connection->Close();
  // Before AddClient: once in the list the connection may be destroyed with
  // its stream, which Stop must then no longer reach.
  server.EndSetup(registered);
  if (carrier) server.EndSetup(carrier);
  return server.AddClient(std::move(connection));
}

}  // namespace quillora
