#include "server/SetupConnection.h"

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "capture/DevCpyFrameBuffer.h"
#include "capture/DirectDrawFrameBuffer.h"
#include "capture/RawFrameBuffer.h"
#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"
#include "log/DebugLog.h"
#include "platform/display/DisplayDevice.h"
#include "server/VNCServer.h"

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
}  // namespace

int ExchangeVersions(platform::SOCKET viewer, std::chrono::milliseconds deadline) {
  std::array<char, kVersionSize> buffer;
  std::memcpy(buffer.data(), kServerVersion, kVersionSize);
  platform::send(viewer, buffer.data(), kVersionSize, 0);
  // TCP keeps no segment boundaries: the 12 bytes may come in pieces. Bytes
  // that have not come when the deadline passes keep the server's own text.
  platform::ReceiveWithin(
      viewer, std::span(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()), deadline);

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

bool SetupConnection(VNCServer& server, platform::SOCKET viewer) {
  // From here until the socket is handed on, Stop shuts it down to end the
  // setup's waits; a server that is stopping sets up no one.
  if (!server.BeginSetup(viewer)) {
    platform::closesocket(viewer);
    return false;
  }
  const ServerSettings& settings = server.Settings();
  const ConnectionLimits& limits = server.Limits().connection;
  // Sends always time out, so a viewer that stops reading cannot hold a
  // thread; the set-up's reads each have a deadline of their own.
  platform::SetSendTimeout(viewer, static_cast<unsigned>(limits.sendTimeout.count()));
  // Every update is a header followed by its data in a second send; waiting
  // for the viewer's delayed acknowledgement in between would cost ~40 ms.
  platform::SetNoDelay(viewer);

  // A display whose X server has ended has no screen to probe, and never
  // gets one back: the refusal names the cause.
  auto source = DisplayGone() ? nullptr : ProbeCapture(server.DesktopWindow());
  if (!source) {
    DebugPrint(DisplayGone() ? kDisplayGoneRefusal
                             : L"#FB No capture method available, viewer refused!\n");
    server.EndSetup(viewer);
    platform::shutdown(viewer, platform::SD_BOTH);
    platform::closesocket(viewer);
    return false;
  }

  std::unique_ptr<VNCConnection> connection;
  if (ExchangeVersions(viewer, limits.handshakeDeadline) == 1) {
    connection = std::make_unique<VNCv3_6>(settings.encoding, settings.security,
                                           settings.password, settings.sName, std::move(source));
  } else {
    connection = std::make_unique<VNCv3_3>(settings.encoding, settings.security,
                                           settings.password, settings.sName, std::move(source));
  }
  connection->SetLimits(limits);
  if (settings.passwordUnusable) connection->RefuseEveryPassword();
  // From here the connection owns the socket. A failed handshake is never
  // left open with no ClientThread.
  if (!connection->Start(viewer)) connection->Close();
  // Before AddClient: once in the list the connection may be destroyed and
  // its descriptor number reused, which Stop must then not shut down.
  server.EndSetup(viewer);
  return server.AddClient(std::move(connection));
}

}  // namespace quillora
