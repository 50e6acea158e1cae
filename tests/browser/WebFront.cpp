#include "WebFront.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "TestSupport.h"

extern char** environ;

namespace quillora::test {

namespace {

constexpr const char* kWebsockify = "/usr/bin/websockify";
constexpr auto kProxyStartLimit = std::chrono::seconds(30);
constexpr auto kProxyStopLimit = std::chrono::seconds(10);

// A loopback port that was free a moment ago.
uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

constexpr auto kWebPortLimit = std::chrono::seconds(30);

// A server built without a web viewer has no WebPort at all.
template <typename Server>
constexpr bool kHasWebPort = requires(Server& server) { server.WebPort(); };

// The port the server serves its web viewer on, once its listener is up
// (it starts beside the RFB port's); 0 when it does not come up.
template <typename Server>
uint16_t WebPortOf(Server& server) {
  if constexpr (kHasWebPort<Server>) {
    uint16_t port = 0;
    Eventually([&] { return (port = server.WebPort()) != 0; }, kWebPortLimit);
    return port;
  } else {
    return 0;
  }
}

}  // namespace

std::unique_ptr<WebFront> WebFront::For(VNCServer& server, std::string& why, bool& missing) {
  missing = false;
  if constexpr (kHasWebPort<VNCServer>) {
    const uint16_t port = WebPortOf(server);
    if (port == 0) {
      why = "the server's web port does not listen";
      return nullptr;
    }
    std::unique_ptr<WebFront> front(new WebFront);
    front->origin = "http://127.0.0.1:" + std::to_string(port);
    front->url = front->origin + "/";
    return front;
  }
  missing = true;
  // Without a web port noVNC can still be tried through Debian's websockify
  // in front of the RFB port, asked for with QUILLORA_BROWSER_PROXY=1: a way
  // to work on these tests, not a way the server is reached.
  const uint16_t rfbPort = server.ListenPort();
  const char* proxyWanted = std::getenv("QUILLORA_BROWSER_PROXY");
  if (proxyWanted == nullptr || std::string(proxyWanted) != "1") {
    why = "the server has no web port to open noVNC from";
    return nullptr;
  }
  if (::access(kWebsockify, X_OK) != 0) {
    why = "websockify is not installed";
    return nullptr;
  }
  missing = false;
  const uint16_t webPort = FreePort();
  if (webPort == 0) {
    why = "no free loopback port";
    return nullptr;
  }
  std::unique_ptr<WebFront> front(new WebFront);
  const std::string listen = "127.0.0.1:" + std::to_string(webPort);
  const std::string target = "127.0.0.1:" + std::to_string(rfbPort);
  std::vector<std::string> args = {kWebsockify, "--web", kNoVncRoot, listen, target};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawn(&front->proxy, kWebsockify, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    front->proxy = -1;
    why = "websockify did not start";
    return nullptr;
  }
  if (!Eventually([&] { return Peer::Connect(webPort, std::chrono::milliseconds(200)).has_value(); },
                  kProxyStartLimit)) {
    why = "websockify did not listen";
    return nullptr;
  }
  // Where the web port's root sends a browser.
  front->origin = "http://" + listen;
  front->url = front->origin + "/vnc.html?autoconnect=1&resize=scale";
  return front;
}

WebFront::~WebFront() {
  if (proxy <= 0) return;
  ::kill(proxy, SIGTERM);
  const bool ended = Eventually([&] { return ::waitpid(proxy, nullptr, WNOHANG) == proxy; },
                                kProxyStopLimit);
  if (!ended) {
    ::kill(proxy, SIGKILL);
    ::waitpid(proxy, nullptr, 0);
  }
}

}  // namespace quillora::test
