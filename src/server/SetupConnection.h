// Turning an accepted (or connected-out) viewer socket into a running
// connection in the server's list.
#pragma once

#include <chrono>

#include "connection/ConnectionLimits.h"
#include "platform/winsock/Winsock.h"

namespace quillora {

class VNCServer;

inline constexpr char kServerVersion[] = "RFB 003.006\n";
inline constexpr int kVersionSize = 12;

// The display's X server has ended, and the screen never comes back: a new
// viewer is refused and a connected one closed, each with its record.
inline constexpr const wchar_t* kDisplayGoneRefusal =
    L"#FB Display has gone (its X server ended), viewer refused!\n";
inline constexpr const wchar_t* kDisplayGoneClosed =
    L"#FB Display has gone (its X server ended), viewer closed!\n";

// Runs on the calling thread until the connection is in the list (or the
// viewer has been refused): the accept loop calls it on a setup thread of
// its own, the reverse connection on the thread that connected out.
bool SetupConnection(VNCServer& server, platform::SOCKET viewer);
inline constexpr int kVersionSendFailed = -1;

// Sends the server's version and reads the viewer's 12 bytes, however they
// are split, until `deadline` has passed; 1 for an UltraVNC viewer, else 0;
// kVersionSendFailed (with a record) when the version could not be sent.
int ExchangeVersions(platform::SOCKET viewer,
                     std::chrono::milliseconds deadline = ConnectionLimits{}.handshakeDeadline);

}  // namespace quillora
