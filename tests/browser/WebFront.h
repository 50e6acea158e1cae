// Where a browser finds the noVNC page of a server of the test: its own web
// port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/VNCServer.h"

namespace quillora::test {

inline constexpr const char* kNoVncRoot = "/usr/share/novnc";

class WebFront {
 public:
  // The page's address for a running server whose settings turn its web
  // port on, or nullptr when that port does not come up.
  static std::unique_ptr<WebFront> For(VNCServer& server);

  // The address a user opens: the web port's root, which sends the browser
  // on to noVNC's page set to connect at once.
  const std::string& PageUrl() const { return url; }
  // The scheme, host and port of the web viewer, to which a path is added.
  const std::string& Origin() const { return origin; }

 private:
  WebFront() = default;
  std::string origin;
  std::string url;
};

}  // namespace quillora::test
