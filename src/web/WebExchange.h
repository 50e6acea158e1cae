// The HTTP exchange that opens every connection to the web port: one request,
// answered with a static file of the web root (then closed), a refusal, or
// the WebSocket upgrade after which RFB runs over the same connection. The
// request is parsed by Boost.Beast's HTTP parser within the limits of
// WebLimits.h and one deadline for the whole request head, so a slow sender
// holds its setup place no longer than a silent TCP viewer does.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connection/ByteStream.h"

namespace quillora::web {

struct WebAnswer {
  enum class Kind : uint8_t { kUpgraded, kServed, kRefused, kEnded };
  Kind kind = Kind::kEnded;
  int status = 0;              // the HTTP status sent (0: none)
  std::vector<uint8_t> early;  // after an upgrade: bytes that came behind the head
};

// Reads one request from `client` within `deadline` and answers it; files
// come from beneath the folder `root`.
WebAnswer AnswerRequest(ByteStream& client, const std::string& root,
                        std::chrono::milliseconds deadline);

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key (RFC 6455 4.2.2).
std::string AcceptKey(std::string_view key);

// The Content-Type of a file by its name's extension.
std::string_view ContentType(std::string_view name);

// The names of a request path ("/app/ui.js" -> "app", "ui.js"), percent-
// decoded; false for a path that leaves the root or names no file ("..",
// ".", an empty name, a NUL or "/" encoded in a name).
bool PathNames(std::string_view path, std::vector<std::string>& names);

}  // namespace quillora::web
