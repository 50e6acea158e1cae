// Where a browser finds the noVNC page for a server of the test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quillora::test {

inline constexpr const char* kNoVncRoot = "/usr/share/novnc";

class WebFront {
 public:
  // The page's address for the server whose RFB port is `rfbPort`, or
  // nullptr with `why` telling what is missing.
  static std::unique_ptr<WebFront> For(uint16_t rfbPort, std::string& why);
  ~WebFront();
  WebFront(const WebFront&) = delete;
  WebFront& operator=(const WebFront&) = delete;

  // The address of the viewer page, up to and without its query.
  const std::string& PageUrl() const { return url; }

 private:
  WebFront() = default;
  std::string url;
  pid_t proxy = -1;
};

}  // namespace quillora::test
