// Viewers changing their pixel format while updates flow, and joining and
// leaving meanwhile: run under the thread sanitizer as well.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "connection/VNCConnection.h"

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


// The pixel-format hand-over: an update sent after the server has taken a
// SetPixelFormat is in that format or a later one. Round k asks for format
// k mod 3 and then moves the pointer to pixel k, whose handler (on the same
// ClientThread, so after the format was taken) paints the screen in colour k.
// An update showing colour m therefore has to be in format m or m + 1 (a
// later SetPixelFormat may already be taken while the screen still shows m),
// never in format m - 1. Each update's size comes from its "#40" record, so
// the framing is the server's and the pixels must fit it.
namespace handover {
constexpr int kSide = 16;  // pixel k = (k % 16, k / 16)
constexpr int kRounds = 90;
const Bytes kCycle[] = {
    {8, 8, 0, 1, 0, 7, 0, 7, 0, 3, 0, 3, 6, 0, 0, 0},        // k % 3 == 0: 1 byte, BGR233
    {16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0},  // 1: 2 bytes, RGB565
    {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0},  // 2: 4 bytes
};
int CycleOf(int bytesPerPixel) { return bytesPerPixel == 1 ? 0 : bytesPerPixel == 2 ? 1 : 2; }

// Colour k keeps k in the top bits of each channel (red 3, green 3, blue 2),
// the bits every format of the cycle carries.
uint16_t ColourOf(int k) {
  return static_cast<uint16_t>((k & 7) << 13 | ((k >> 3) & 7) << 8 | ((k >> 6) & 3) << 3);
}
int RoundOf(uint32_t pixel, int bytesPerPixel) {
  int r = 0, g = 0, b = 0;
  if (bytesPerPixel == 1) {
    r = pixel & 7, g = (pixel >> 3) & 7, b = (pixel >> 6) & 3;
  } else if (bytesPerPixel == 2) {
    r = (pixel >> 13) & 7, g = (pixel >> 8) & 7, b = (pixel >> 3) & 3;
  } else {
    r = (pixel >> 21) & 7, g = (pixel >> 13) & 7, b = (pixel >> 6) & 3;
  }
  return r | g << 3 | b << 6;
}

// The payload size of the n-th "#40" record (0-based), or 0 when it is not there.
size_t NthPackageSize(const std::string& log, size_t n) {
  const std::string tag = "#40 FBUpdate: package size:";
  size_t at = 0;
  for (size_t i = 0;; ++i) {
    at = log.find(tag, at);
    if (at == std::string::npos) return 0;
    at += tag.size();
    if (i == n) return std::stoul(log.substr(at));
  }
}
}  // namespace handover

TEST(Concurrency, EveryUpdateIsInTheFormatInForceWhenItWasSent) {
  using namespace handover;
  LogCapture log;
  ServerSettings settings;
  settings.encoding = 0;
  settings.uFreq = 0;
  ServerRunner runner(settings, kSide, kSide);
  ASSERT_TRUE(runner.Listening());
  runner.Device().SetListeners(nullptr, [&](const platform::PointerEventRecord& event) {
    std::lock_guard lock(runner.Device().FrameLock());
    runner.Device().Fill(ColourOf(event.y * kSide + event.x));
  });
  // Widens the step between taking a format and enabling updates, where a
  // SetPixelFormat arriving meanwhile could be overrun.
  gApplyPixelFormatSeam = [] { std::this_thread::sleep_for(std::chrono::milliseconds(4)); };
  auto peer = runner.Handshake();
  ASSERT_TRUE(peer);

  std::atomic<int> sent{0};
  std::thread viewer([&] {
    for (int k = 1; k <= kRounds; ++k) {
      Bytes message = SetPixelFormatMessage(kCycle[k % 3]);
      const Bytes move{5, 0, 0, static_cast<uint8_t>(k % kSide), 0, static_cast<uint8_t>(k / kSide)};
      message.insert(message.end(), move.begin(), move.end());
      sent = k;
      if (!peer->Send(message)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(k % 4));
    }
  });

  std::vector<std::string> faults;
  const Bytes header{0, 0, 0, 1, 0, 0, 0, 0, 0, kSide, 0, kSide, 0, 0, 0, 0};
  int lastSeen = 0;
  for (size_t n = 0; lastSeen < kRounds && faults.size() < 5; ++n) {
    const auto got = peer->Read(16, std::chrono::seconds(10));
    if (!got) {
      faults.push_back("no update after colour " + std::to_string(lastSeen));
      break;
    }
    if (*got != header) {
      faults.push_back("update " + std::to_string(n) + ": not an update header");
      break;
    }
    size_t size = 0;
    Eventually([&] { return (size = NthPackageSize(log.Text(), n)) != 0; });
    const int bpp = static_cast<int>(size / (kSide * kSide));
    const auto pixels = peer->Read(size, std::chrono::seconds(10));
    if (!pixels || size % (kSide * kSide) != 0 || (bpp != 1 && bpp != 2 && bpp != 4)) {
      faults.push_back("update " + std::to_string(n) + ": size " + std::to_string(size));
      break;
    }
    int newest = 0;
    for (size_t i = 0; i < pixels->size(); i += static_cast<size_t>(bpp)) {
      uint32_t value = 0;
      for (int b = 0; b < bpp; ++b) value |= uint32_t{(*pixels)[i + static_cast<size_t>(b)]} << (8 * b);
      newest = std::max(newest, RoundOf(value, bpp));
    }
    if (newest > sent.load()) {
      faults.push_back("update " + std::to_string(n) + ": colour " + std::to_string(newest) +
                       " never painted");
    } else if ((CycleOf(bpp) - newest % 3 + 3) % 3 == 2) {
      faults.push_back("update " + std::to_string(n) + ": colour " + std::to_string(newest) +
                       " in the format of round " + std::to_string(newest - 1));
    }
    lastSeen = std::max(lastSeen, newest);
  }
  viewer.join();
  gApplyPixelFormatSeam = nullptr;
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  EXPECT_EQ(lastSeen, kRounds);
}

}  // namespace
}  // namespace quillora::test
