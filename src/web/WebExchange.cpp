#include "web/WebExchange.h"

#include <algorithm>
#include <array>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <cctype>
#include <optional>

#include "platform/fs/WebRoot.h"
#include "web/WebLimits.h"

namespace quillora::web {

namespace http = boost::beast::http;
namespace beast = boost::beast;

namespace {
using Request = http::request_parser<http::empty_body>;

constexpr size_t kReadChunk = 2048;
// RFC 6455 1.3: the key's partner in the accept hash.
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t kWebSocketKeyBytes = 16;
// noVNC's own page, told to connect at once over this same address (its
// WebSocket path is "websockify") and to scale the screen to the window.
constexpr std::string_view kViewerPage = "vnc.html";
constexpr std::string_view kViewerLocation = "/vnc.html?autoconnect=1&resize=scale";

constexpr std::string_view kNoViewerPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Quillora</title></head>\n"
    "<body><h1>Quillora</h1>\n<p>The browser viewer's files are not installed. "
    "Install the <code>novnc</code> package (<code>apt-get install novnc</code>), "
    "then reload this page.</p></body></html>\n";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Reason(int status) {
  switch (status) {
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 414:
      return "URI Too Long";
    case 426:
      return "Upgrade Required";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Internal Server Error";
  }
}

// One response, head and body in one write; every answer but the upgrade
// closes the connection.
bool Respond(ByteStream& client, int status, const std::string& headers, std::string_view body,
             bool withBody) {
  std::string text =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(Reason(status)) + "\r\n" + headers;
  if (status != 101) {
    text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  }
  text += "\r\n";
  if (withBody) text += body;
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return client.WriteAll(bytes, false) == static_cast<int>(bytes.size());
}

// What the client sent beyond the part read, taken and dropped: a socket
// closed with unread bytes resets the connection, and the reset can reach the
// client before it has read the refusal.
void Drain(ByteStream& client) {
  std::array<uint8_t, kReadChunk> sink{};
  size_t total = 0;
  const auto end = std::chrono::steady_clock::now() + kMaxDrainTime;
  while (total < kMaxDrainBytes && std::chrono::steady_clock::now() < end &&
         client.WaitReadable(kDrainWait) == 1) {
    const int n = client.Read(sink);
    if (n <= 0) return;
    total += static_cast<size_t>(n);
  }
}

WebAnswer Refuse(ByteStream& client, int status, std::string headers = {}) {
  const std::string body = std::to_string(status) + " " + std::string(Reason(status)) + "\n";
  if (Respond(client, status, headers + "Content-Type: text/plain; charset=utf-8\r\n", body,
              true)) {
    Drain(client);
  }
  return {WebAnswer::Kind::kRefused, status, {}};
}

enum class HeadRead : uint8_t { kDone, kTooLongLine, kTooLarge, kBad, kTimedOut, kEnded };

// Reads the request head into `parser` within the deadline; `head` keeps what
// was read, and `used` how much of it the head took.
HeadRead ReadHead(ByteStream& client, Request& parser, std::vector<uint8_t>& head, size_t& used,
                  std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || client.WaitReadable(left) == 0) return HeadRead::kTimedOut;
    const size_t before = head.size();
    head.resize(before + kReadChunk);
    const int n = client.Read(std::span(head).subspan(before));
    if (n <= 0) return HeadRead::kEnded;
    head.resize(before + static_cast<size_t>(n));
    // The request line's length is checked on its own, for the 414 it deserves.
    const auto lineEnd =
        std::search(head.begin(), head.end(), std::begin("\r\n"), std::begin("\r\n") + 2);
    if (static_cast<size_t>(lineEnd - head.begin()) > kMaxRequestLine)
      return HeadRead::kTooLongLine;
    beast::error_code error;
    // Beast takes the head only when all of it is there: until then it asks for more.
    used = parser.put(boost::asio::buffer(head.data(), head.size()), error);
    if (error == http::error::need_more) {
      if (head.size() > kMaxHeaderBytes) return HeadRead::kTooLarge;
      continue;
    }
    if (error == http::error::header_limit) return HeadRead::kTooLarge;
    if (error) return HeadRead::kBad;
    if (parser.is_header_done()) return HeadRead::kDone;
  }
}

std::string_view Plain(beast::string_view text) { return {text.data(), text.size()}; }

std::string_view Field(const http::request<http::empty_body>& request, http::field name) {
  return Plain(request[name]);
}

bool HasToken(std::string_view list, std::string_view token) {
  for (const auto& item : http::token_list(beast::string_view(list.data(), list.size()))) {
    if (EqualsIgnoringCase(Plain(item), token)) return true;
  }
  return false;
}

// A base64-encoded 16-byte value (RFC 6455 4.1): 22 characters and "==".
bool ValidKey(std::string_view key) {
  constexpr size_t kEncodedKey = 24;
  constexpr size_t kEncodedDigits = 22;
  if (key.size() != kEncodedKey || key.substr(kEncodedDigits) != "==") return false;
  std::array<char, kWebSocketKeyBytes + 2> decoded{};
  const auto [written, read] =
      beast::detail::base64::decode(decoded.data(), key.data(), kEncodedDigits);
  return read == kEncodedDigits && written == kWebSocketKeyBytes;
}

WebAnswer Upgrade(ByteStream& client, const http::request<http::empty_body>& request,
                  std::vector<uint8_t> early) {
  if (request.method() != http::verb::get || request.version() < 11) return Refuse(client, 400);
  if (!HasToken(Field(request, http::field::connection), "upgrade")) return Refuse(client, 400);
  const std::string_view key = Field(request, http::field::sec_websocket_key);
  if (Field(request, http::field::sec_websocket_version) != "13") {
    return Refuse(client, 426, "Sec-WebSocket-Version: 13\r\n");
  }
  if (!ValidKey(key)) return Refuse(client, 400);
  std::string headers =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + AcceptKey(key) +
      "\r\n";
  // noVNC asks for "binary" where it asks at all; no other subprotocol is spoken.
  if (HasToken(Field(request, http::field::sec_websocket_protocol), "binary")) {
    headers += "Sec-WebSocket-Protocol: binary\r\n";
  }
  if (!Respond(client, 101, headers, {}, false)) return {WebAnswer::Kind::kEnded, 101, {}};
  return {WebAnswer::Kind::kUpgraded, 101, std::move(early)};
}

std::string Hex(uint64_t value) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

std::string HttpDate(int64_t seconds) {
  static constexpr std::array<const char*, 7> kDays{"Thu", "Fri", "Sat", "Sun",
                                                    "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::chrono::sys_days day{std::chrono::days{seconds / 86400}};
  const std::chrono::year_month_day date{day};
  const int64_t inDay = seconds % 86400;
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[static_cast<size_t>((seconds / 86400) % 7)],
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(inDay / 3600),
                static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
  return text.data();
}

WebAnswer ServeFile(ByteStream& client, const http::request<http::empty_body>& request,
                    const std::string& root) {
  const bool withBody = request.method() == http::verb::get;
  const std::string_view target = Plain(request.target());
  const std::string_view path = target.substr(0, target.find('?'));
  if (path.empty() || path.front() != '/') return Refuse(client, 400);
  std::vector<std::string> names;
  const std::array<std::string, 1> viewer{std::string(kViewerPage)};
  platform::fs::WebFile file;
  if (path == "/") {
    // The viewer's own page when it is installed, else what to install.
    if (platform::fs::ReadWebFile(root, viewer, kMaxStaticFile, file) ==
        platform::fs::WebFileResult::kFound) {
      Respond(client, 302, "Location: " + std::string(kViewerLocation) + "\r\n", {}, false);
      return {WebAnswer::Kind::kServed, 302, {}};
    }
    Respond(client, 200, "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-cache\r\n",
            kNoViewerPage, withBody);
    return {WebAnswer::Kind::kServed, 200, {}};
  }
  if (!PathNames(path, names)) return Refuse(client, 404);
  switch (platform::fs::ReadWebFile(root, names, kMaxStaticFile, file)) {
    case platform::fs::WebFileResult::kFound:
      break;
    case platform::fs::WebFileResult::kMissing:
      return Refuse(client, 404);
    default:
      return Refuse(client, 500);
  }
  const std::string tag = "\"" + Hex(file.inode) + "-" + Hex(file.bytes.size()) + "-" +
                          Hex(static_cast<uint64_t>(file.modified)) + "\"";
  // Cached, but asked again each time: a package upgrade shows at once.
  const std::string headers = "Cache-Control: no-cache\r\nETag: " + tag +
                              "\r\nLast-Modified: " + HttpDate(file.modified) + "\r\n";
  if (Field(request, http::field::if_none_match) == tag) {
    Respond(client, 304, headers, {}, false);
    return {WebAnswer::Kind::kServed, 304, {}};
  }
  const std::string_view body(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
  Respond(client, 200,
          headers + "Content-Type: " + std::string(ContentType(names.back())) +
              "\r\nX-Content-Type-Options: nosniff\r\n",
          body, withBody);
  return {WebAnswer::Kind::kServed, 200, {}};
}
}  // namespace

std::string AcceptKey(std::string_view key) {
  beast::detail::sha1_context context;
  beast::detail::init(context);
  beast::detail::update(context, key.data(), key.size());
  beast::detail::update(context, kWebSocketGuid.data(), kWebSocketGuid.size());
  std::array<uint8_t, beast::detail::sha1_context::digest_size> digest{};
  beast::detail::finish(context, digest.data());
  std::string text(beast::detail::base64::encoded_size(digest.size()), '\0');
  text.resize(beast::detail::base64::encode(text.data(), digest.data(), digest.size()));
  return text;
}

std::string_view ContentType(std::string_view name) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Type, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const Type& type : kTypes) {
    if (name.size() > type.extension.size() &&
        EqualsIgnoringCase(name.substr(name.size() - type.extension.size()), type.extension)) {
      return type.type;
    }
  }
  return "application/octet-stream";
}

bool PathNames(std::string_view path, std::vector<std::string>& names) {
  names.clear();
  if (path.empty() || path.front() != '/') return false;
  std::string name;
  auto finish = [&] {
    if (name.empty() || name == "." || name == "..") return false;
    names.push_back(std::move(name));
    name.clear();
    return true;
  };
  for (size_t i = 1; i < path.size(); ++i) {
    char c = path[i];
    if (c == '/') {
      if (!finish()) return false;
      continue;
    }
    if (c == '%') {
      if (i + 2 >= path.size()) return false;
      const auto digit = [](char d) -> int {
        if (d >= '0' && d <= '9') return d - '0';
        d = static_cast<char>(std::tolower(static_cast<unsigned char>(d)));
        return d >= 'a' && d <= 'f' ? d - 'a' + 10 : -1;
      };
      const int high = digit(path[i + 1]);
      const int low = digit(path[i + 2]);
      if (high < 0 || low < 0) return false;
      c = static_cast<char>(high * 16 + low);
      i += 2;
      // A "/" or NUL spelled out would pass a name check it must not pass.
      if (c == '/' || c == '\0') return false;
    }
    name += c;
  }
  return finish();
}

WebAnswer AnswerRequest(ByteStream& client, const std::string& root,
                        std::chrono::milliseconds deadline) {
  Request parser;
  std::vector<uint8_t> head;
  size_t used = 0;
  switch (ReadHead(client, parser, head, used, deadline)) {
    case HeadRead::kDone:
      break;
    case HeadRead::kTooLongLine:
      return Refuse(client, 414);
    case HeadRead::kTooLarge:
      return Refuse(client, 431);
    case HeadRead::kBad:
      return Refuse(client, 400);
    case HeadRead::kTimedOut:
      return Refuse(client, 408);
    case HeadRead::kEnded:
      return {};
  }
  const http::request<http::empty_body>& request = parser.get();
  // A body on a GET or HEAD means nothing here and would be read as the next request.
  if (!parser.is_done()) return Refuse(client, 400);
  if (HasToken(Field(request, http::field::upgrade), "websocket")) {
    return Upgrade(client, request,
                   std::vector<uint8_t>(head.begin() + static_cast<long>(used), head.end()));
  }
  // A WebSocket handshake without its upgrade is no file request either.
  if (request.count(http::field::sec_websocket_key) != 0 ||
      request.count(http::field::sec_websocket_version) != 0) {
    return Refuse(client, 400);
  }
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    return Refuse(client, 405, "Allow: GET, HEAD\r\n");
  }
  return ServeFile(client, request, root);
}

}  // namespace quillora::web
