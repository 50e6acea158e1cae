#include "server/SetupConnection.h"

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "capture/RawFrameBuffer.h"
#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"
#include "log/DebugLog.h"
#include "server/VNCServer.h"

namespace quillora {

namespace {
struct CaptureMethod {
  std::function<std::unique_ptr<FrameBuffer>()> make;
  const wchar_t* used;
  const wchar_t* unsupported;
};

// Tried in this order; the first whose Init succeeds serves the viewer.
const std::array<CaptureMethod, 1> kCaptureMethods = {{
    {[] { return std::make_unique<RawFrameBuffer>(); }, L"#FB Using: RawFrameBuffer!\n",
     L"#FB RawFrameBuffer not supported!\n"},
}};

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

int ExchangeVersions(platform::SOCKET viewer) {
  std::array<char, kVersionSize> buffer;
  std::memcpy(buffer.data(), kServerVersion, kVersionSize);
  platform::send(viewer, buffer.data(), kVersionSize, 0);
  // One receive: bytes the viewer has not sent by then keep the server's text.
  platform::recv(viewer, buffer.data(), kVersionSize, 0);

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
  const ServerSettings& settings = server.Settings();
  // The setup reads time out, so a silent viewer cannot hold the accept loop;
  // sends always time out, so a viewer that stops reading cannot hold the
  // update thread.
  platform::SetReceiveTimeout(viewer, kSetupReceiveTimeoutMs);
  platform::SetSendTimeout(viewer, kSendTimeoutMs);
  // Every update is a header followed by its data in a second send; waiting
  // for the viewer's delayed acknowledgement in between would cost ~40 ms.
  platform::SetNoDelay(viewer);

  auto source = ProbeCapture(server.DesktopWindow());
  if (!source) {
    DebugPrint(L"#FB No capture method available, viewer refused!\n");
    server.EndSetup(viewer);
    platform::shutdown(viewer, platform::SD_BOTH);
    platform::closesocket(viewer);
    return false;
  }

  std::unique_ptr<VNCConnection> connection;
  if (ExchangeVersions(viewer) == 1) {
    connection = std::make_unique<VNCv3_6>(settings.encoding, settings.security,
                                           settings.password, settings.sName, std::move(source));
  } else {
    connection = std::make_unique<VNCv3_3>(settings.encoding, settings.security,
                                           settings.password, settings.sName, std::move(source));
  }
  connection->SetLimits(server.Limits().connection);
  // From here the connection owns the socket and Stop reaches it through the list.
  // A started connection may give its descriptor back as soon as its threads
  // end: the socket is not touched here after Start.
  if (!connection->Start(viewer)) {
    // A failed handshake is never left open with no ClientThread.
    connection->Close();
  }
  server.EndSetup(viewer);
  return server.AddClient(std::move(connection));
}

}  // namespace quillora
