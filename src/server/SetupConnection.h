// Turning an accepted (or connected-out) viewer socket into a running
// connection in the server's list.
#pragma once

#include "platform/winsock/Winsock.h"

namespace quillora {

class VNCServer;

inline constexpr char kServerVersion[] = "RFB 003.006\n";
inline constexpr int kVersionSize = 12;

bool SetupConnection(VNCServer& server, platform::SOCKET viewer);
// Sends the server's version, reads the viewer's; 1 for an UltraVNC viewer.
int ExchangeVersions(platform::SOCKET viewer);

}  // namespace quillora
