#include "WebFront.h"

#include <chrono>

#include "TestSupport.h"

namespace quillora::test {

namespace {
// The web port's listener starts beside the RFB port's: it may come up a
// moment after it.
constexpr auto kWebPortLimit = std::chrono::seconds(30);
}  // namespace

std::unique_ptr<WebFront> WebFront::For(VNCServer& server) {
  uint16_t port = 0;
  if (!Eventually([&] { return (port = server.WebPort()) != 0; }, kWebPortLimit)) return nullptr;
  std::unique_ptr<WebFront> front(new WebFront);
  front->origin = "http://127.0.0.1:" + std::to_string(port);
  front->url = front->origin + "/";
  return front;
}

}  // namespace quillora::test
