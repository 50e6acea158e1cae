// Where a browser finds the noVNC page for a server of the test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "server/VNCServer.h"

namespace quillora::test {

inline constexpr const char* kNoVncRoot = "/usr/share/novnc";

class WebFront {
 public:
  // The page's address for a running server, or nullptr with `why` telling
  // what went wrong; `missing` then says whether the server simply has no
  // way to serve a browser (a skip) rather than a web port that failed.
  static std::unique_ptr<WebFront> For(VNCServer& server, std::string& why, bool& missing);
  ~WebFront();
  WebFront(const WebFront&) = delete;
  WebFront& operator=(const WebFront&) = delete;

  // The address a user opens: the web port's root, which sends the browser
  // on to noVNC's page set to connect at once.
  const std::string& PageUrl() const { return url; }
  // The scheme, host and port of the web viewer, to which a path is added.
  const std::string& Origin() const { return origin; }

 private:
  WebFront() = default;
  std::string origin;
  std::string url;
  pid_t proxy = -1;
};

}  // namespace quillora::test
