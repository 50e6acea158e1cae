// The user's settings, as the server takes them.
#pragma once

#include <cstdint>
#include <string>

#include "update/UpdateRects.h"

namespace quillora {

struct ServerSettings {
  int32_t display = 0;   // the TCP port is 5900 plus this
  int32_t encoding = 5;  // 5 Hextile, 0 Raw
  int32_t security = 1;  // 1 None, 2 VNC Authentication
  std::string password;
  int32_t uFreq = 300;   // update period in milliseconds
  std::string sName = "Smartphone";
  UpdateMode updates = UpdateMode::kScreen;
  // The stored password could not be unprotected: VNC Authentication then
  // refuses every response until a new password is saved.
  bool passwordUnusable = false;
  // The browser viewer: HTTP and RFB over WebSocket on a port of its own.
  // Off unless the settings turn it on (the program's stored default is on).
  bool webEnabled = false;
  int32_t webPort = 0;  // 0: 5800 plus the display
  std::string webRoot = "/usr/share/novnc";
};

inline constexpr int kBasePort = 5900;
// The classic VNC web port: 5800 plus the display.
inline constexpr int kWebBasePort = 5800;

}  // namespace quillora
