// The web port over loopback: static files of a web root of the test's own,
// the refusals of bad requests and bad frames (none of which reaches the RFB
// code), a WebSocket viewer that completes the RFB handshake and gets an
// update, and web connections taking the same setup places as TCP viewers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "web/WebLimits.h"

namespace quillora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A web root of the test's own, removed with it.
class WebRoot {
 public:
  WebRoot() {
    std::string pattern = (fs::temp_directory_path() / "webroot-XXXXXX").string();
    path = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~WebRoot() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  void Write(const std::string& name, const std::string& text) const {
    fs::create_directories((fs::path(path) / name).parent_path());
    std::ofstream(fs::path(path) / name, std::ios::binary) << text;
  }
  std::string path;
};

ServerSettings WebSettings(const std::string& root) {
  ServerSettings settings;
  settings.webEnabled = true;
  settings.webRoot = root;
  return settings;
}

uint16_t WaitForWebPort(VNCServer& server) {
  Eventually([&server] { return server.WebPort() != 0; }, 5s);
  return server.WebPort();
}

// Everything the server sends until it closes, within the limit.
std::string ReadToClose(Peer& peer, std::chrono::milliseconds limit = 5s) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + limit;
  std::array<char, 4096> buffer{};
  while (std::chrono::steady_clock::now() < end) {
    pollfd wait{peer.fd(), POLLIN, 0};
    if (::poll(&wait, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(peer.fd(), buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<size_t>(n));
  }
  return text;
}

std::string Exchange(uint16_t port, const std::string& request) {
  auto peer = Peer::Connect(port);
  if (!peer || !peer->Send(request)) return {};
  return ReadToClose(*peer);
}

std::string Get(uint16_t port, const std::string& path, const std::string& method = "GET",
                const std::string& extra = {}) {
  return Exchange(port, method + " " + path + " HTTP/1.1\r\nHost: device\r\n" + extra + "\r\n");
}

std::string StatusLine(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

std::string Body(const std::string& response) {
  const size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

constexpr const char* kUpgradeHead =
    "GET /websockify HTTP/1.1\r\nHost: device\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

// One client frame, masked unless told otherwise.
Bytes ClientFrame(uint8_t opcode, const Bytes& payload, bool fin = true, bool masked = true,
                  uint8_t rsv = 0) {
  Bytes frame{static_cast<uint8_t>((fin ? 0x80 : 0) | rsv << 4 | opcode)};
  const uint8_t maskBit = masked ? 0x80 : 0;
  if (payload.size() < 126) {
    frame.push_back(static_cast<uint8_t>(maskBit | payload.size()));
  } else {
    frame.push_back(maskBit | 126);
    frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<uint8_t>(payload.size()));
  }
  const std::array<uint8_t, 4> mask{0x37, 0xfa, 0x21, 0x3d};
  if (masked) frame.insert(frame.end(), mask.begin(), mask.end());
  for (size_t i = 0; i < payload.size(); ++i) {
    frame.push_back(masked ? payload[i] ^ mask[i % 4] : payload[i]);
  }
  return frame;
}

struct ServerFrame {
  uint8_t first = 0;  // FIN, RSV and opcode
  Bytes payload;
};

std::optional<ServerFrame> ReadFrame(Peer& peer) {
  auto head = peer.Read(2);
  if (!head) return std::nullopt;
  ServerFrame frame{(*head)[0], {}};
  if (((*head)[1] & 0x80) != 0) return std::nullopt;  // a server never masks
  uint64_t length = (*head)[1] & 0x7f;
  const size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (extended != 0) {
    auto bytes = peer.Read(extended);
    if (!bytes) return std::nullopt;
    length = 0;
    for (uint8_t b : *bytes) length = length << 8 | b;
  }
  if (length == 0) return frame;
  auto payload = peer.Read(static_cast<size_t>(length));
  if (!payload) return std::nullopt;
  frame.payload = std::move(*payload);
  return frame;
}

// A WebSocket viewer: binary payload read as one stream, control frames skipped.
class WebViewer {
 public:
  static std::optional<WebViewer> Open(uint16_t port, const std::string& extra = {}) {
    auto peer = Peer::Connect(port);
    if (!peer || !peer->Send(std::string(kUpgradeHead) + extra + "\r\n")) return std::nullopt;
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      auto byte = peer->Read(1);
      if (!byte) return std::nullopt;
      head += static_cast<char>((*byte)[0]);
    }
    if (head.rfind("HTTP/1.1 101 ", 0) != 0) return std::nullopt;
    return WebViewer(std::move(*peer), head);
  }
  std::optional<Bytes> Read(size_t n) {
    while (buffered.size() < n) {
      auto frame = ReadFrame(peer);
      if (!frame) return std::nullopt;
      if ((frame->first & 0x0f) != 2 && (frame->first & 0x0f) != 0) continue;
      buffered.insert(buffered.end(), frame->payload.begin(), frame->payload.end());
    }
    Bytes out(buffered.begin(), buffered.begin() + static_cast<long>(n));
    buffered.erase(buffered.begin(), buffered.begin() + static_cast<long>(n));
    return out;
  }
  bool Send(const Bytes& payload) { return peer.Send(ClientFrame(2, payload)); }
  Peer peer;
  std::string head;

 private:
  WebViewer(Peer p, std::string h) : peer(std::move(p)), head(std::move(h)) {}
  Bytes buffered;
};

class WebPort : public ::testing::Test {
 protected:
  void SetUp() override {
    root.Write("vnc.html", "<html>viewer</html>");
    root.Write("app/ui.js", "let ui = 1;\n");
    root.Write("app/styles/base.css", "body {}\n");
    std::ofstream(fs::path(outside.path) / "secret.html") << "outside";
    fs::create_symlink(fs::path(outside.path) / "secret.html", fs::path(root.path) / "link.html");
    fs::create_directory_symlink(outside.path, fs::path(root.path) / "linked");
  }
  WebRoot root;
  WebRoot outside;
  LogCapture log;
};

TEST_F(WebPort, ServesTheWebRootsFilesWithTypesAndCaching) {
  ServerRunner runner(WebSettings(root.path));
  const uint16_t port = WaitForWebPort(runner.Server());
  ASSERT_NE(port, 0);

  const std::string start = Get(port, "/");
  EXPECT_EQ(StatusLine(start), "HTTP/1.1 302 Found");
  EXPECT_NE(start.find("\r\nLocation: /vnc.html?autoconnect=1"), std::string::npos) << start;

  const std::string page = Get(port, "/vnc.html");
  EXPECT_EQ(StatusLine(page), "HTTP/1.1 200 OK");
  EXPECT_NE(page.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(page.find("\r\nCache-Control: no-cache\r\n"), std::string::npos);
  EXPECT_NE(page.find("\r\nLast-Modified: "), std::string::npos);
  EXPECT_EQ(Body(page), "<html>viewer</html>");

  EXPECT_NE(Get(port, "/app/ui.js?v=1").find("Content-Type: text/javascript"), std::string::npos);
  EXPECT_NE(Get(port, "/app/styles/base.css").find("Content-Type: text/css"), std::string::npos);

  const std::string head = Get(port, "/vnc.html", "HEAD");
  EXPECT_EQ(StatusLine(head), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("Content-Length: 19\r\n"), std::string::npos);
  EXPECT_EQ(Body(head), "");

  const size_t tagAt = page.find("ETag: ");
  ASSERT_NE(tagAt, std::string::npos);
  const std::string tag = page.substr(tagAt + 6, page.find("\r\n", tagAt) - tagAt - 6);
  EXPECT_EQ(StatusLine(Get(port, "/vnc.html", "GET", "If-None-Match: " + tag + "\r\n")),
            "HTTP/1.1 304 Not Modified");
}

TEST_F(WebPort, NothingOutsideTheRootIsServed) {
  ServerRunner runner(WebSettings(root.path));
  const uint16_t port = WaitForWebPort(runner.Server());
  ASSERT_NE(port, 0);
  for (const char* path : {"/../etc/passwd", "/app/../../etc/passwd", "/%2e%2e/etc/passwd",
                           "/link.html", "/linked/secret.html", "/missing.js", "/app", "/app/"}) {
    const std::string response = Get(port, path);
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 404 Not Found") << path;
    EXPECT_EQ(response.find("outside"), std::string::npos) << path;
  }
}

TEST_F(WebPort, WithoutTheViewerFilesThePageSaysWhatToInstall) {
  const WebRoot empty;
  ServerRunner runner(WebSettings(empty.path + "/novnc"));
  const uint16_t port = WaitForWebPort(runner.Server());
  ASSERT_NE(port, 0);
  const std::string page = Get(port, "/");
  EXPECT_EQ(StatusLine(page), "HTTP/1.1 200 OK");
  EXPECT_NE(Body(page).find("<code>novnc</code>"), std::string::npos);
  EXPECT_EQ(StatusLine(Get(port, "/vnc.html")), "HTTP/1.1 404 Not Found");
}

TEST_F(WebPort, BadRequestsAreRefusedAndNeverReachRfb) {
  ServerRunner runner(WebSettings(root.path));
  const uint16_t port = WaitForWebPort(runner.Server());
  ASSERT_NE(port, 0);
  const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* status;
    const char* header;  // one header the refusal must carry, or nullptr
  };
  const Case cases[] = {
      {"request line too long",
       "GET /" + std::string(web::kMaxRequestLine, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 414 URI Too Long", nullptr},
      {"head too large",
       "GET / HTTP/1.1\r\nX-Fill: " + std::string(web::kMaxHeaderBytes, 'b') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", nullptr},
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n",
       "HTTP/1.1 400 Bad Request", nullptr},
      {"RFB on the web port", "RFB 003.003\n\r\n\r\n", "HTTP/1.1 400 Bad Request", nullptr},
      {"a method other than GET and HEAD", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD"},
      {"a body on a GET", "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 400 Bad Request", nullptr},
      {"a key without the upgrade",
       "GET / HTTP/1.1\r\n" + key + "Sec-WebSocket-Version: 13\r\n\r\n", "HTTP/1.1 400 Bad Request",
       nullptr},
      {"an upgrade without Connection",
       "GET / HTTP/1.1\r\nUpgrade: websocket\r\n" + key + "Sec-WebSocket-Version: 13\r\n\r\n",
       "HTTP/1.1 400 Bad Request", nullptr},
      {"no key", "GET / HTTP/1.1\r\n" + upgrade + "Sec-WebSocket-Version: 13\r\n\r\n",
       "HTTP/1.1 400 Bad Request", nullptr},
      {"a wrong key",
       "GET / HTTP/1.1\r\n" + upgrade +
           "Sec-WebSocket-Key: c2hvcnQ=\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n",
       "HTTP/1.1 400 Bad Request", nullptr},
      {"a wrong version", "GET / HTTP/1.1\r\n" + upgrade + key + "Sec-WebSocket-Version: 8\r\n\r\n",
       "HTTP/1.1 426 Upgrade Required", "Sec-WebSocket-Version: 13"},
      {"an upgrade by POST",
       "POST / HTTP/1.1\r\n" + upgrade + key +
           "Sec-WebSocket-Version: 13\r\n"
           "Content-Length: 0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", nullptr},
      {"an upgrade in HTTP/1.0",
       "GET / HTTP/1.0\r\n" + upgrade + key + "Sec-WebSocket-Version: 13\r\n\r\n",
       "HTTP/1.1 400 Bad Request", nullptr},
  };
  for (const Case& c : cases) {
    const std::string response = Exchange(port, c.request);
    EXPECT_EQ(StatusLine(response), c.status) << c.name;
    if (c.header) {
      EXPECT_NE(response.find(std::string("\r\n") + c.header + "\r\n"), std::string::npos)
          << c.name;
    }
    // Each refusal has its place back before the next, so none is refused for places.
    Eventually([&runner] { return runner.Server().SetupCount() == 0; }, 5s);
  }
  EXPECT_EQ(log.Count("Client Version"), 0U);
  EXPECT_EQ(log.Count("#30:"), 0U);
}

TEST_F(WebPort, ASlowRequestHeadIsClosedAtTheHandshakeDeadline) {
  ServerLimits limits = TestLimits();
  limits.connection.handshakeDeadline = 300ms;
  ServerRunner runner(WebSettings(root.path), 240, 320, limits);
  const uint16_t port = WaitForWebPort(runner.Server());
  ASSERT_NE(port, 0);
  auto peer = Peer::Connect(port);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->Send(std::string("GET / HTTP/1.1\r\nHost: dev")));
  EXPECT_EQ(StatusLine(ReadToClose(*peer, 10s)), "HTTP/1.1 408 Request Timeout");
  EXPECT_TRUE(Eventually([&runner] { return runner.Server().SetupCount() == 0; }, 10s));
}

TEST_F(WebPort, AWebSocketViewerIsServedLikeATcpViewer) {
  ServerRunner runner(WebSettings(root.path));
  const uint16_t port = WaitForWebPort(runner.Server());
  ASSERT_NE(port, 0);
  auto viewer = WebViewer::Open(port, "Sec-WebSocket-Protocol: base64, binary\r\n");
  ASSERT_TRUE(viewer);
  EXPECT_NE(viewer->head.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos);
  EXPECT_NE(viewer->head.find("\r\nSec-WebSocket-Protocol: binary\r\n"), std::string::npos);

  EXPECT_EQ(viewer->Read(12), ToBytes("RFB 003.006\n"));
  ASSERT_TRUE(viewer->Send(ToBytes("RFB 003.003\n")));
  EXPECT_EQ(viewer->Read(4), (Bytes{0, 0, 0, 1}));  // security None
  ASSERT_TRUE(viewer->Send(Bytes{1}));              // ClientInit, shared
  auto init = viewer->Read(24);
  ASSERT_TRUE(init);
  EXPECT_EQ((*init)[0], 0);
  EXPECT_EQ((*init)[1], 240);  // width 240, big-endian
  const size_t nameLength = (*init)[23];
  EXPECT_EQ(viewer->Read(nameLength), ToBytes("Smartphone"));
  // A full-screen FramebufferUpdateRequest: an update comes back.
  ASSERT_TRUE(viewer->Send(Bytes{3, 0, 0, 0, 0, 0, 0, 240, 1, 64}));
  auto update = viewer->Read(4);
  ASSERT_TRUE(update);
  EXPECT_EQ((*update)[0], 0);  // FramebufferUpdate
  EXPECT_GE((*update)[3], 1);
  EXPECT_TRUE(log.WaitFor("Client Version:RFB 003.003"));
  EXPECT_EQ(runner.Server().ClientCount(), 1U);
}

TEST_F(WebPort, ThePasswordIsAskedOverWebSocketAsOverTcp) {
  ServerSettings settings = WebSettings(root.path);
  settings.security = 2;
  settings.password = "secret";
  ServerRunner runner(settings);
  const uint16_t port = WaitForWebPort(runner.Server());
  ASSERT_NE(port, 0);
  for (const char* typed : {"Secret", "secret"}) {
    auto viewer = WebViewer::Open(port);
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(viewer->Read(12));
    ASSERT_TRUE(viewer->Send(ToBytes("RFB 003.003\n")));
    EXPECT_EQ(viewer->Read(4), (Bytes{0, 0, 0, 2})) << typed;
    auto challenge = viewer->Read(16);
    ASSERT_TRUE(challenge);
    ASSERT_TRUE(viewer->Send(VncAuthResponse(*challenge, typed)));
    const bool right = std::string(typed) == "secret";
    EXPECT_EQ(viewer->Read(4), (Bytes{0, 0, 0, static_cast<uint8_t>(right ? 0 : 1)})) << typed;
  }
}

TEST_F(WebPort, FragmentsAndControlFramesAmidThemAreReassembled) {
  ServerRunner runner(WebSettings(root.path));
  const uint16_t port = WaitForWebPort(runner.Server());
  ASSERT_NE(port, 0);
  auto viewer = WebViewer::Open(port);
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->Read(12), ToBytes("RFB 003.006\n"));
  Bytes frames = ClientFrame(2, ToBytes("RFB 0"), false);
  const Bytes ping = ClientFrame(9, ToBytes("hi"));
  const Bytes middle = ClientFrame(0, ToBytes("03.0"), false);
  const Bytes last = ClientFrame(0, ToBytes("03\n"));
  for (const Bytes* part : {&ping, &middle, &last})
    frames.insert(frames.end(), part->begin(), part->end());
  ASSERT_TRUE(viewer->peer.Send(frames));
  auto pong = ReadFrame(viewer->peer);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->first, 0x8a);
  EXPECT_EQ(pong->payload, ToBytes("hi"));
  EXPECT_EQ(viewer->Read(4), (Bytes{0, 0, 0, 1}));
  EXPECT_TRUE(log.WaitFor("Client Version:RFB 003.003"));
}

TEST_F(WebPort, BadFramesAreClosedWithTheirCode) {
  ServerRunner runner(WebSettings(root.path));
  const uint16_t port = WaitForWebPort(runner.Server());
  ASSERT_NE(port, 0);
  const Bytes version = ToBytes("RFB 003.003\n");
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // A masked header that announces 3 MiB, with a few bytes of it.
  Bytes oversized{0x82, 0xff, 0, 0, 0, 0, 0, 0x30, 0, 0, 1, 2, 3, 4};
  oversized.resize(oversized.size() + 16, 0x55);
  struct Case {
    const char* name;
    Bytes bytes;
    uint16_t code;
  };
  const Case cases[] = {
      {"unmasked", ClientFrame(2, version, true, false), web::kCloseProtocolError},
      {"text", ClientFrame(1, version), web::kCloseUnsupportedData},
      {"reserved bit", ClientFrame(2, version, true, true, 4), web::kCloseProtocolError},
      {"continuation first", ClientFrame(0, version), web::kCloseProtocolError},
      {"unknown opcode", ClientFrame(3, version), web::kCloseProtocolError},
      {"fragmented ping", ClientFrame(9, ToBytes("x"), false), web::kCloseProtocolError},
      {"long ping", ClientFrame(9, Bytes(126, 1)), web::kCloseProtocolError},
      {"new message amid a fragmented one",
       join({ClientFrame(2, ToBytes("RFB"), false), ClientFrame(2, ToBytes(" 003.003\n"))}),
       web::kCloseProtocolError},
      {"oversized", oversized, web::kCloseTooBig},
      {"close in the middle",
       join({ClientFrame(2, ToBytes("RFB 0"), false), ClientFrame(8, Bytes{0x03, 0xe8})}),
       web::kCloseNormal},
  };
  for (const Case& c : cases) {
    auto viewer = WebViewer::Open(port);
    ASSERT_TRUE(viewer) << c.name;
    EXPECT_EQ(viewer->Read(12), ToBytes("RFB 003.006\n")) << c.name;
    ASSERT_TRUE(viewer->peer.Send(c.bytes)) << c.name;
    std::optional<ServerFrame> close;
    // Frames the handshake may still send come first; the close ends them.
    for (int i = 0; i < 8; ++i) {
      close = ReadFrame(viewer->peer);
      if (!close || (close->first & 0x0f) == 8) break;
    }
    ASSERT_TRUE(close) << c.name;
    EXPECT_EQ(close->first, 0x88) << c.name;
    ASSERT_EQ(close->payload.size(), 2U) << c.name;
    EXPECT_EQ(close->payload[0] << 8 | close->payload[1], c.code) << c.name;
    EXPECT_TRUE(viewer->peer.ClosedByServer(10s)) << c.name;
    Eventually([&runner] { return runner.Server().SetupCount() == 0; }, 10s);
  }
  // Not one of those frames came through as the viewer's version.
  EXPECT_EQ(log.Count("Client Version:RFB 003.003"), 0U);
}

TEST_F(WebPort, AWebPortInUseIsToldAndTheRfbPortServesOn) {
  // A port of the system's choosing, held by the test.
  const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(blocker, 0);
  ::sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int taken = ntohs(address.sin_port);

  ServerSettings settings = WebSettings(root.path);
  settings.webPort = taken;
  ServerRunner runner(settings);
  EXPECT_TRUE(log.WaitFor("#29: Web viewer port not served: port " + std::to_string(taken) +
                          " is in use"));
  EXPECT_EQ(runner.Server().WebPort(), 0);
  EXPECT_TRUE(runner.Listening());
  EXPECT_TRUE(runner.Handshake());
  ::close(blocker);
}

TEST_F(WebPort, APagesRequestsAtOnceFromOneAddressAreAllServed) {
  ServerRunner runner(WebSettings(root.path));
  const uint16_t port = WaitForWebPort(runner.Server());
  ASSERT_NE(port, 0);
  // Twice the address's share, as a browser opens them for a page's files.
  const int count = 2 * runner.Server().Limits().maxSetupsPerAddress;
  std::vector<Peer> peers;
  for (int i = 0; i < count; ++i) {
    auto peer = Peer::Connect(port);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->Send(std::string("GET /app/ui.js HTTP/1.1\r\nHost: device\r\n\r\n")));
    peers.push_back(std::move(*peer));
  }
  for (Peer& peer : peers) EXPECT_EQ(StatusLine(ReadToClose(peer)), "HTTP/1.1 200 OK");
  EXPECT_EQ(log.Count("#30:"), 0U);
}

TEST_F(WebPort, WebConnectionsTakeTheSetupPlacesOfTheirAddress) {
  ServerRunner runner(WebSettings(root.path));
  const uint16_t port = WaitForWebPort(runner.Server());
  ASSERT_NE(port, 0);
  const int perAddress = runner.Server().Limits().maxSetupsPerAddress;
  // Silent: each holds a place until its request deadline.
  std::vector<Peer> silent;
  for (int i = 0; i < perAddress - 1; ++i) {
    auto peer = Peer::Connect(port);
    ASSERT_TRUE(peer);
    silent.push_back(std::move(*peer));
  }
  auto tcp = Peer::Connect(runner.Port());
  ASSERT_TRUE(tcp);
  ASSERT_TRUE(
      Eventually([&] { return runner.Server().SetupCount() == static_cast<size_t>(perAddress); }));
  // Past the address's share, from either port: closed at once.
  auto web = Peer::Connect(port);
  ASSERT_TRUE(web);
  EXPECT_TRUE(web->ClosedByServer(5s));
  EXPECT_TRUE(log.WaitFor("#30: Too many viewers being set up from one address"));
  // Another address still gets its own places on the web port.
  auto other = Peer::ConnectFrom("127.0.0.2", port);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->Send(std::string("GET /vnc.html HTTP/1.1\r\n\r\n")));
  EXPECT_EQ(StatusLine(ReadToClose(*other)), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace quillora::test
