// The update path allocates nothing once it runs: every buffer a viewer
// needs is sized by the screen and its format when it first is, and reused
// update after update. Counted with a replaced global operator new while
// several viewers of both protocol variants and two pixel sizes are served.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <utility>

#include "../capture/AllocationCount.h"
#include "TestSupport.h"
#include "log/DebugLog.h"

namespace quillora::test {
namespace {

constexpr int kWidth = 64, kHeight = 48;

// Reads whole updates off a viewer's socket and counts them, with fixed
// buffers only, so that the counting sees the server's allocations alone.
class Drain {
 public:
  Drain(int socketFd, int pixelBytes, bool isHextile)
      : fd(socketFd), bytesPerPixel(pixelBytes), hextile(isHextile),
        thread([this] {
          while (!stop && ReadUpdate()) ++updates;
        }) {}
  ~Drain() {
    stop = true;
    thread.join();
  }
  int Updates() const { return updates.load(); }

 private:
  bool Take(size_t n, uint8_t* out = nullptr) {
    while (n > 0) {
      if (begin == end) {
        pollfd pfd{fd, POLLIN, 0};
        if (stop) return false;
        if (::poll(&pfd, 1, 100) <= 0) continue;
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) return false;
        begin = 0;
        end = static_cast<size_t>(got);
      }
      const size_t step = std::min(n, end - begin);
      if (out) {
        std::copy_n(buffer.data() + begin, step, out);
        out += step;
      }
      begin += step;
      n -= step;
    }
    return true;
  }

  // One update of any number of rectangles, Raw or Hextile (RFC 6143 7.7.4).
  bool ReadUpdate() {
    std::array<uint8_t, 4> header{};
    if (!Take(header.size(), header.data())) return false;
    const int rectangles = header[2] << 8 | header[3];
    for (int i = 0; i < rectangles; ++i) {
      std::array<uint8_t, 12> rect{};
      if (!Take(rect.size(), rect.data())) return false;
      if (!ReadRect(rect[4] << 8 | rect[5], rect[6] << 8 | rect[7])) return false;
    }
    return true;
  }

  bool ReadRect(int width, int height) {
    const size_t pixel = static_cast<size_t>(bytesPerPixel);
    if (!hextile) return Take(static_cast<size_t>(width) * height * pixel);
    for (int y = 0; y < height; y += 16) {
      for (int x = 0; x < width; x += 16) {
        const size_t w = std::min(16, width - x), h = std::min(16, height - y);
        uint8_t mask = 0;
        if (!Take(1, &mask)) return false;
        if (mask & 1) {
          if (!Take(w * h * pixel)) return false;
          continue;
        }
        size_t skip = ((mask & 2) ? pixel : 0) + ((mask & 4) ? pixel : 0);
        if (!Take(skip)) return false;
        if (mask & 8) {
          uint8_t count = 0;
          if (!Take(1, &count)) return false;
          if (!Take(count * ((mask & 16) ? pixel + 2 : 2))) return false;
        }
      }
    }
    return true;
  }

  const int fd;
  const int bytesPerPixel;
  const bool hextile;
  std::array<uint8_t, 16384> buffer{};
  size_t begin = 0, end = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> updates{0};
  std::thread thread;
};

const Bytes kRgb565{16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0};
const Bytes kRgb888{32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};

TEST(SteadyAllocation, ManyUpdatesToSeveralViewersAllocateNothing) {
  // The log off, as the program's settings have it by default, and on: the
  // records of the update path are made on the stack.
  const uint8_t logFlag = gDebugLogFlag.load();
  // In the changed-tiles mode too, whose updates carry parts of the screen.
  struct Run {
    uint8_t flag;
    int32_t encoding;
    UpdateMode updates;
  };
  for (const auto& [flag, encoding, mode] :
       {Run{0, 0, UpdateMode::kScreen}, Run{0, 5, UpdateMode::kScreen},
        Run{1, 0, UpdateMode::kScreen}, Run{1, 5, UpdateMode::kScreen},
        Run{0, 0, UpdateMode::kChanged}, Run{0, 5, UpdateMode::kChanged}}) {
    SCOPED_TRACE(encoding == 5 ? "Hextile" : "Raw");
    SCOPED_TRACE(flag ? "log on" : "log off");
    SCOPED_TRACE(mode == UpdateMode::kChanged ? "changed tiles" : "whole screen");
    gDebugLogFlag = flag;
    ServerSettings settings;
    settings.encoding = encoding;
    settings.uFreq = 10;
    settings.updates = mode;
    ServerRunner runner(settings, kWidth, kHeight);
    ASSERT_TRUE(runner.Listening());
    struct Viewer {
      const char* version;
      const Bytes* format;
      int bytesPerPixel;
    };
    const Viewer viewers[] = {{"RFB 003.003\n", &kRgb565, 2},
                              {"RFB 003.003\n", &kRgb888, 4},
                              {"RFB 003.004\n", &kRgb565, 2},
                              {"RFB 003.004\n", &kRgb888, 4}};
    std::vector<Peer> peers;
    std::vector<std::unique_ptr<Drain>> drains;
    for (const Viewer& v : viewers) {
      auto peer = runner.Handshake(v.version);
      ASSERT_TRUE(peer && peer->Send(SetPixelFormatMessage(*v.format)));
      drains.push_back(std::make_unique<Drain>(peer->fd(), v.bytesPerPixel, encoding == 5));
      peers.push_back(std::move(*peer));
    }
    // A change every few passes, as a screen changes between them: the
    // viewers of one format then share one encoded frame, and the buffers
    // out at once stay as many as the first passes needed.
    uint16_t colour = 0;
    auto everyViewerHas = [&](int updates) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < end) {
        bool all = true;
        for (const auto& d : drains) all = all && d->Updates() >= updates;
        if (all) return true;
        // The whole screen, or (for the changed tiles) a block of a few
        // tiles that moves, so that updates carry parts of the screen.
        ++colour;
        if (mode == UpdateMode::kScreen) {
          runner.Device().Fill(colour);
        } else {
          auto& device = runner.Device();
          const int left = colour * 16 % (kWidth - 40), top = colour * 8 % (kHeight - 40);
          device.LockFrame();
          for (int y = top; y < top + 40; ++y) {
            for (int x = left; x < left + 40; ++x) device.SetPixel(x, y, colour);
          }
          device.UnlockFrame();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4 * settings.uFreq));
      }
      return false;
    };
    // Past the six forced updates and the buffers' first sizing.
    ASSERT_TRUE(everyViewerHas(12));
    int before[4] = {};
    for (size_t i = 0; i < drains.size(); ++i) before[i] = drains[i]->Updates();
    AllocationCount count;
    bool served = true;
    for (int i = 0; i < 4; ++i) served = served && everyViewerHas(before[i] + 40);
    const int allocations = count.Stop();
    EXPECT_TRUE(served);
    EXPECT_EQ(allocations, 0);
    drains.clear();
  }
  gDebugLogFlag = logFlag;
}

}  // namespace
}  // namespace quillora::test
