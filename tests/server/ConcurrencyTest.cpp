// Viewers changing their pixel format while updates flow, and joining and
// leaving meanwhile: run under the thread sanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestSupport.h"

namespace quillora::test {
namespace {

const Bytes kFormats[] = {
    {8, 8, 0, 1, 0, 7, 0, 7, 0, 3, 0, 3, 6, 0, 0, 0},
    {16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0},
    {32, 24, 1, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0},
};

TEST(Concurrency, PixelFormatsChangeWhileUpdatesFlow) {
  ServerSettings settings;
  settings.uFreq = 0;
  ServerRunner runner(settings, 64, 48);
  ASSERT_TRUE(runner.Listening());
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    for (uint16_t v = 0; !stop; ++v) {
      std::lock_guard lock(runner.Device().FrameLock());
      runner.Device().SetPixel(v % 64, (v / 64) % 48, v);
    }
  });
  std::vector<std::thread> viewers;
  std::vector<std::optional<Peer>> peers(4);
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    viewers.emplace_back([&, i] {
      auto& peer = peers[static_cast<size_t>(i)];
      peer = runner.Handshake(i % 2 ? "RFB 003.004\n" : "RFB 003.003\n");
      if (!peer) return;
      for (int round = 0; round < 150; ++round) {
        if (!peer->Send(SetPixelFormatMessage(kFormats[(round + i) % 3]))) break;
        // Read whatever has come; the stream's framing does not matter here.
        peer->Silent(std::chrono::milliseconds(1));
        uint8_t sink[65536];
        while (::recv(peer->fd(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
      }
      ++done;
    });
  }
  for (auto& v : viewers) v.join();
  stop = true;
  painter.join();
  EXPECT_EQ(done.load(), 4);
  // Every viewer was served to the end and is still connected.
  EXPECT_EQ(runner.Server().ClientCount(), 4u);
  runner.Stop();
  EXPECT_EQ(runner.Server().ClientCount(), 0u);
}

TEST(Concurrency, ViewersComeAndGoWhileOthersAreServed) {
  ServerSettings settings;
  settings.uFreq = 0;
  ServerRunner runner(settings, 32, 32);
  ASSERT_TRUE(runner.Listening());
  auto steady = runner.Handshake();
  ASSERT_TRUE(steady && steady->Send(SetPixelFormatMessage(kFormats[1])));
  for (int i = 0; i < 20; ++i) {
    auto peer = runner.Handshake(i % 2 ? "RFB 003.004\n" : "RFB 003.003\n");
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->Send(SetPixelFormatMessage(kFormats[i % 3])));
    uint8_t sink[65536];
    while (::recv(steady->fd(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }
  EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 1; }));
}

}  // namespace
}  // namespace quillora::test
