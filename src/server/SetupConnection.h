// Turning an accepted (or connected-out) viewer's stream into a running
// connection in the server's list.
#pragma once

#include <chrono>
#include <memory>

#include "connection/ByteStream.h"
#include "connection/ConnectionLimits.h"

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
// its own, the reverse connection on the thread that connected out. Setup
// owns `viewer` and hands it on to the connection.
// `carrier`, when given, is the stream `viewer` runs over (the TCP stream
// under a WebSocket one), registered with the server beside it until the
// setup ends.
bool SetupConnection(VNCServer& server, std::unique_ptr<ByteStream> viewer,
                     ByteStream* carrier = nullptr);
// A viewer from the web port: the HTTP exchange first, which serves a file
// and closes, refuses, or upgrades to WebSocket; after an upgrade the same
// setup as above runs over the WebSocket stream, with the same places,
// deadlines, handshake and records.
bool SetupWebConnection(VNCServer& server, std::unique_ptr<ByteStream> viewer);
inline constexpr int kVersionSendFailed = -1;

// Sends the server's version and reads the viewer's 12 bytes, however they
// are split, until `deadline` has passed; 1 for an UltraVNC viewer, else 0;
// kVersionSendFailed (with a record) when the version could not be sent.
int ExchangeVersions(ByteStream& viewer,
                     std::chrono::milliseconds deadline = ConnectionLimits{}.handshakeDeadline);

}  // namespace quillora
