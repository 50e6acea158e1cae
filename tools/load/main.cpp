// quillora-load: many viewers on loopback at once against a running server.
// Each viewer completes the handshake, asks for a pixel format, draws on the
// device's pad with the pointer (so that the screen keeps changing) and reads
// every update it is sent. At the end it prints one Markdown table.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RfbClient.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  uint16_t port = 5900;
  int viewers = 16;
  int seconds = 10;
  int bitsPerPixel = 32;
  std::string version = "RFB 003.003\n";
};

struct ViewerResult {
  bool connected = false;
  double handshakeMs = 0;
  long updates = 0;
  long bytes = 0;
  std::string error;
};

quillora::PixelFormat FormatFor(int bitsPerPixel) {
  quillora::PixelFormat f;
  if (bitsPerPixel == 8) {
    f = {8, 8, 0, 1, 7, 7, 3, 0, 3, 6, {}};
  } else if (bitsPerPixel == 16) {
    f = {16, 16, 0, 1, 31, 63, 31, 11, 5, 0, {}};
  } else {
    f = {32, 24, 0, 1, 255, 255, 255, 16, 8, 0, {}};
  }
  return f;
}

// The server sets up at most four viewers from one address side by side,
// so viewers are set up one after another; then they all run at once.
bool SetUpViewer(const Options& options, quillora::rfbclient::RfbClient& client,
                 ViewerResult& result) {
  const auto start = Clock::now();
  if (!client.Connect(options.port) || !client.Handshake("", options.version) ||
      !client.SendSetPixelFormat(FormatFor(options.bitsPerPixel))) {
    result.error = client.LastError();
    return false;
  }
  result.connected = true;
  result.handshakeMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return true;
}

void RunViewer(quillora::rfbclient::RfbClient& client, int index, Clock::time_point end,
               ViewerResult& result) {
  const int width = client.ServerInit().width;
  const int height = client.ServerInit().height;
  int step = 0;
  while (Clock::now() < end) {
    // A short stroke across the lower half, a different line for each viewer.
    const auto x = static_cast<uint16_t>((step * 7 + index * 13) % std::max(width, 1));
    const auto y = static_cast<uint16_t>(height / 2 + (index * 11 + step) % std::max(height / 2, 1));
    client.SendPointerEvent(step % 8 == 7 ? 0 : 1, x, y);
    ++step;
    std::vector<uint8_t> raw;
    if (client.ReadFramebufferUpdate(nullptr, &raw, std::chrono::milliseconds(500))) {
      ++result.updates;
      result.bytes += static_cast<long>(raw.size());
    } else if (client.LastStatus() != quillora::rfbclient::IoStatus::kTimeout) {
      result.error = client.LastError();
      return;
    }
  }
}

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--port") options.port = static_cast<uint16_t>(std::atoi(value));
    else if (flag == "--viewers") options.viewers = std::clamp(std::atoi(value), 1, 1000);
    else if (flag == "--seconds") options.seconds = std::clamp(std::atoi(value), 1, 600);
    else if (flag == "--bpp") options.bitsPerPixel = std::atoi(value);
    else if (flag == "--version") options.version = std::string("RFB 003.00") + value[2] + "\n";
    else return false;
  }
  return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: quillora-load [--port P] [--viewers N] [--seconds S] [--bpp 8|16|32] "
                 "[--version 3.3|3.4]\n");
    return 2;
  }
  std::vector<ViewerResult> results(static_cast<size_t>(options.viewers));
  std::vector<std::unique_ptr<quillora::rfbclient::RfbClient>> clients;
  for (int i = 0; i < options.viewers; ++i) {
    clients.push_back(std::make_unique<quillora::rfbclient::RfbClient>(std::chrono::seconds(10)));
    SetUpViewer(options, *clients.back(), results[static_cast<size_t>(i)]);
  }
  std::vector<std::thread> threads;
  const auto end = Clock::now() + std::chrono::seconds(options.seconds);
  for (int i = 0; i < options.viewers; ++i) {
    if (!results[static_cast<size_t>(i)].connected) continue;
    threads.emplace_back(RunViewer, std::ref(*clients[static_cast<size_t>(i)]), i, end,
                         std::ref(results[static_cast<size_t>(i)]));
  }
  for (auto& t : threads) t.join();

  long updates = 0, bytes = 0, connected = 0;
  double handshake = 0, worstHandshake = 0;
  long fewest = -1;
  for (const auto& r : results) {
    if (!r.connected) continue;
    ++connected;
    updates += r.updates;
    bytes += r.bytes;
    handshake += r.handshakeMs;
    worstHandshake = std::max(worstHandshake, r.handshakeMs);
    fewest = fewest < 0 ? r.updates : std::min(fewest, r.updates);
  }
  const double secs = options.seconds;
  std::printf("| viewers | connected | bpp | updates/s (all) | fewest per viewer | MB/s | handshake ms (mean / worst) |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  std::printf("| %d | %ld | %d | %.1f | %ld | %.1f | %.1f / %.1f |\n", options.viewers, connected,
              options.bitsPerPixel, updates / secs, std::max(fewest, 0L), bytes / secs / 1e6,
              connected ? handshake / connected : 0.0, worstHandshake);
  for (const auto& r : results) {
    if (!r.error.empty()) {
      std::fprintf(stderr, "viewer: %s\n", r.error.c_str());
      break;
    }
  }
  return connected == options.viewers ? 0 : 1;
}
