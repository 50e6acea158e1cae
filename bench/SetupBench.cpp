// Setup under attack, on loopback against a running server, with the
// program's own limits and deadlines:
//  - the hostile mix: 14 addresses each at its share of setups (10 holding 4
//    silent peers, 4 holding 4 parked at the password prompt), every dropped
//    one renewed at once, beside a connected viewer that never reads; good
//    viewers from addresses of their own, one after another, each timed from
//    connect to ServerInit (password included) and then watched for the
//    longest gap between its updates;
//  - password guessing: wrong guesses a second from one client and from 16
//    at once on one address, with the guessing throttle off and on.
// Prints the figures beside their limits; reports, never fails on a time.
//   setup_bench [SECONDS]   how long each watch and each guessing run lasts (default 10)
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "auth/VncAuth.h"
#include "platform/display/VirtualDevice.h"
#include "server/VNCServer.h"

namespace quillora::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr const char* kPassword = "secret";
constexpr int kWidth = 240, kHeight = 320;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int ConnectFrom(const char* source, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Read(int fd, void* out, size_t n, std::chrono::milliseconds limit = 10s) {
  auto* bytes = static_cast<uint8_t*>(out);
  const auto end = Clock::now() + limit;
  size_t have = 0;
  while (have < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= 0ms) return false;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t got = ::recv(fd, bytes + have, n - have, 0);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

bool Skip(int fd, size_t n, std::chrono::milliseconds limit = 10s) {
  std::vector<uint8_t> sink(n);
  return Read(fd, sink.data(), n, limit);
}

bool Send(int fd, const void* data, size_t n) {
  return ::send(fd, data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

bool Ended(int fd) {
  pollfd pfd{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// Answers the challenge with `password`; true when accepted.
bool Answer(int fd, const char* password) {
  std::array<uint8_t, 16> challenge;
  if (!Read(fd, challenge.data(), 16, 120s)) return false;
  VncAuthEncrypt(challenge, password);
  std::array<uint8_t, 4> result{};
  return Send(fd, challenge.data(), 16) && Read(fd, result.data(), 4) && result[3] == 0;
}

bool ToSecurity(int fd) {
  std::array<uint8_t, 12> version;
  std::array<uint8_t, 4> type;
  return Read(fd, version.data(), 12) && Send(fd, "RFB 003.003\n", 12) && Read(fd, type.data(), 4);
}

bool ServerInit(int fd) {
  const uint8_t shared = 1;
  std::array<uint8_t, 24> header;
  if (!Send(fd, &shared, 1) || !Read(fd, header.data(), 24)) return false;
  const size_t name = size_t{header[20]} << 24 | size_t{header[21]} << 16 | size_t{header[22]} << 8 | header[23];
  return Skip(fd, name);
}

// One Raw update (default 16-bit format): false when none came in time.
bool ReadUpdate(int fd, std::chrono::milliseconds limit) {
  std::array<uint8_t, 4> head;
  if (!Read(fd, head.data(), 4, limit)) return false;
  const int rects = head[2] << 8 | head[3];
  for (int i = 0; i < rects; ++i) {
    std::array<uint8_t, 12> r;
    if (!Read(fd, r.data(), 12)) return false;
    const size_t w = size_t{r[4]} << 8 | r[5], h = size_t{r[6]} << 8 | r[7];
    if (!Skip(fd, w * h * 2)) return false;
  }
  return true;
}

const std::array<uint8_t, 10> kUpdateRequest = {3, 0, 0, 0, 0, 0, 0, kWidth, kHeight >> 8, kHeight & 0xFF};

class Server {
 public:
  explicit Server(const ServerLimits& limits, int32_t uFreq = 300)
      : device(std::make_shared<platform::VirtualDevice>(kWidth, kHeight)) {
    platform::SetCurrentDisplay(device);
    ServerSettings settings;
    settings.security = 2;
    settings.password = kPassword;
    settings.encoding = 0;
    settings.uFreq = uFreq;
    server.SetLimits(limits);
    server.Start(settings, nullptr);
    for (int i = 0; i < 500 && !server.IsListening(); ++i) std::this_thread::sleep_for(10ms);
    port = server.ListenPort();
  }
  ~Server() { server.Stop(); }
  std::shared_ptr<platform::VirtualDevice> device;
  VNCServer server;
  uint16_t port = 0;
};

// One hostile address: keeps its peers in their waiting state, renewing
// each the moment the server ends it.
class Attacker {
 public:
  Attacker(std::string from, int peers, bool atPrompt, uint16_t serverPort)
      : address(std::move(from)), fds(static_cast<size_t>(peers), -1), parked(atPrompt), port(serverPort),
        thread([this] { Run(); }) {}
  ~Attacker() {
    stop = true;
    thread.join();
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::atomic<long> renewals{0};

 private:
  bool Arrive(int fd) {
    std::array<uint8_t, 20> b;
    if (!Read(fd, b.data(), 12, 2s)) return false;
    if (!parked) return true;
    return Send(fd, "RFB 003.003\n", 12) && Read(fd, b.data(), 20, 2s);
  }
  void Run() {
    while (!stop) {
      for (int& fd : fds) {
        if (fd >= 0 && !Ended(fd)) continue;
        if (fd >= 0) {
          ::close(fd);
          ++renewals;
        }
        fd = ConnectFrom(address.c_str(), port);
        if (fd >= 0 && !Arrive(fd)) {
          ::close(fd);
          fd = -1;
        }
      }
      std::vector<pollfd> polls;
      for (int fd : fds) {
        if (fd >= 0) polls.push_back({fd, POLLRDHUP, 0});
      }
      ::poll(polls.data(), polls.size(), 20);
    }
  }
  std::string address;
  std::vector<int> fds;
  bool parked;
  uint16_t port;
  std::atomic<bool> stop{false};
  std::thread thread;
};

void HostileMix(int seconds) {
  ServerLimits limits;
  limits.anyPort = true;
  Server s(limits);
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    for (uint16_t v = 1; !stop; ++v) {
      s.device->SetPixel(v % kWidth, 0, v);
      std::this_thread::sleep_for(5ms);
    }
  });
  // The viewer that never reads: it asks once and leaves its window full.
  const int stuck = ConnectFrom("127.0.3.1", s.port);
  const bool stuckReady = stuck >= 0 && ToSecurity(stuck) && Answer(stuck, kPassword) && ServerInit(stuck) &&
                          Send(stuck, kUpdateRequest.data(), kUpdateRequest.size());
  std::vector<std::unique_ptr<Attacker>> attackers;
  for (int a = 0; a < 14; ++a) {
    attackers.push_back(std::make_unique<Attacker>("127.0.1." + std::to_string(a + 1),
                                                   limits.maxSetupsPerAddress, a >= 10, s.port));
  }
  std::this_thread::sleep_for(2s);  // the mix in place and churning

  std::vector<double> setupMs;
  double longestGap = 0;
  long updates = 0;
  int failed = 0;
  const int viewers = 5;
  for (int v = 0; v < viewers; ++v) {
    const std::string from = "127.0.2." + std::to_string(v + 1);
    const auto start = Clock::now();
    const int fd = ConnectFrom(from.c_str(), s.port);
    const char* failedAt = fd < 0                  ? "connect"
                           : !ToSecurity(fd)        ? "version or security type"
                           : !Answer(fd, kPassword) ? "password"
                           : !ServerInit(fd)        ? "ServerInit"
                                                    : nullptr;
    if (failedAt) {
      std::fprintf(stderr, "good viewer %d: no %s after %.1f ms\n", v + 1, failedAt, Ms(Clock::now() - start));
      ++failed;
      if (fd >= 0) ::close(fd);
      continue;
    }
    setupMs.push_back(Ms(Clock::now() - start));
    Send(fd, kUpdateRequest.data(), kUpdateRequest.size());
    auto last = Clock::now();
    const auto end = last + std::chrono::seconds(seconds) / viewers;
    while (Clock::now() < end) {
      if (!ReadUpdate(fd, 10s)) {
        ++failed;
        break;
      }
      const auto now = Clock::now();
      longestGap = std::max(longestGap, Ms(now - last));
      last = now;
      ++updates;
    }
    ::close(fd);
  }
  long renewals = 0;
  for (const auto& a : attackers) renewals += a->renewals;
  attackers.clear();
  stop = true;
  painter.join();
  if (stuck >= 0) ::close(stuck);
  std::sort(setupMs.begin(), setupMs.end());
  std::printf("## Hostile mix (40 silent + 16 parked from 14 addresses, renewed; a viewer that never reads: %s)\n\n",
              stuckReady ? "connected" : "NOT connected");
  std::printf("| figure | value | limit |\n|---|---|---|\n");
  std::printf("| good viewers set up | %zu of %d | all |\n", setupMs.size(), viewers);
  if (!setupMs.empty()) {
    std::printf("| connect to ServerInit, median | %.1f ms | 1500 ms |\n", setupMs[setupMs.size() / 2]);
    std::printf("| connect to ServerInit, longest | %.1f ms | 1500 ms |\n", setupMs.back());
  }
  std::printf("| longest gap between updates (%ld updates) | %.1f ms | 1500 ms |\n", updates, longestGap);
  std::printf("| hostile setups dropped and renewed | %ld | |\n", renewals);
  std::printf("| viewer failures | %d | 0 |\n\n", failed);
}

// Wrong guesses a second from `clients` guessing side by side on one address.
double GuessRate(bool throttled, int clients, int seconds) {
  ServerLimits limits;
  limits.anyPort = true;
  if (!throttled) limits.guesses.freeFailures = 1 << 30;
  Server s(limits);
  std::atomic<long> guesses{0};
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      while (Clock::now() < end) {
        const int fd = ConnectFrom("127.0.4.1", s.port);
        if (fd < 0) continue;
        if (ToSecurity(fd)) {
          std::array<uint8_t, 16> challenge;
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
          if (left > 0ms && Read(fd, challenge.data(), 16, left)) {
            std::array<uint8_t, 4> result;
            if (Send(fd, challenge.data(), 16) && Read(fd, result.data(), 4) && result[3] == 1) ++guesses;
          }
        }
        ::close(fd);
      }
    });
  }
  for (auto& t : threads) t.join();
  return static_cast<double>(guesses) / seconds;
}

}  // namespace
}  // namespace quillora::bench

int main(int argc, char** argv) {
  using namespace quillora::bench;
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  HostileMix(seconds);
  std::printf("## Password guessing, %d s each\n\n| clients on one address | throttle off | throttle on |\n|---|---|---|\n",
              seconds);
  for (const int clients : {1, 16}) {
    const double off = GuessRate(false, clients, seconds);
    const double on = GuessRate(true, clients, seconds);
    std::printf("| %d | %.1f guesses/s | %.2f guesses/s |\n", clients, off, on);
  }
  return 0;
}
