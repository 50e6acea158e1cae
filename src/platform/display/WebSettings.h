// The browser viewer's settings in the registry, beside the display's.
//
// HKEY_LOCAL_MACHINE\System\Web holds:
//   "Enabled"  0 or 1: REG_DWORD, or REG_SZ decimal digits (what a user types with quillora-reg)
//   "Port"     the web port, 1 to 65535, the same two ways; missing: 5800 plus the display
//   "Root"     REG_SZ, the absolute folder the browser viewer's files come from
// A missing key or value is its default: on, 5800 plus the display,
// /usr/share/novnc. A stored value that is not valid is an error naming it,
// as for the display's settings.
#pragma once

#include <optional>
#include <string>

#include "platform/display/WebValues.h"

namespace platform {

struct WebSettings {
  bool enabled = true;
  int port = 0;  // 0: 5800 plus the display
  std::string root = kDefaultWebRoot;
};

std::optional<WebSettings> ReadWebSettings(std::string& error);

// Stores "Enabled" and "Root" with their defaults where they are missing (a
// first run), so that an export shows them; "Port" is left to follow the
// display until a user sets it.
bool StoreDefaultWebSettings(std::string& error);

}  // namespace platform
