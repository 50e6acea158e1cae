// package-viewer PORT: one viewer against a server on 127.0.0.1:PORT. It
// retries the connection while the server comes up (bounded), then prints
// the ServerInit it gets and the rectangles of one full update. Exits 0 when
// both came, 1 with the step that failed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "RfbClient.h"

using namespace quillora::rfbclient;

namespace {

// A loaded machine under the sanitizers may take a while to start the program.
constexpr int kConnectAttempts = 300;
constexpr auto kConnectPause = std::chrono::milliseconds(100);

bool Connect(RfbClient& client, uint16_t port) {
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    if (client.Connect(port)) return true;
    std::this_thread::sleep_for(kConnectPause);
  }
  return false;
}

int Fail(const RfbClient& client, const char* step) {
  std::fprintf(stderr, "package-viewer: %s: %s\n", step, client.LastError().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: package-viewer PORT\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  RfbClient client;
  if (!Connect(client, port)) return Fail(client, "connect");
  if (!client.Handshake()) return Fail(client, "handshake");
  const ServerInitMsg& init = client.ServerInit();
  std::printf("ServerInit %ux%u %u bpp \"%s\"\n", init.width, init.height,
              init.format.bitsPerPixel, init.name.c_str());
  if (!client.SendFullUpdateRequest()) return Fail(client, "update request");
  UpdateInfo update;
  if (!client.ReadFramebufferUpdate(&update)) return Fail(client, "update");
  std::printf("FramebufferUpdate %zu rectangles\n", update.rects.size());
  return 0;
}
