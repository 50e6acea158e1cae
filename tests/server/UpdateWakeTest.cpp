// When the update pass runs: in "changed" mode a change the display reports
// wakes it long before its period, also for a viewer that was still busy
// with its previous update; a change it does not report still goes out on
// the period; in "screen" mode the display is not watched at all.
#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "TestSupport.h"
#include "platform/text/Text.h"

namespace quillora::test {
namespace {

// The server's own 5-6-5, little-endian: each pixel on the wire is the
// device's value.
const Bytes kRgb565{16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0};
// A period no test waits out.
constexpr int32_t kHour = 3'600'000;
constexpr auto kDeadline = std::chrono::seconds(30);

uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// A viewer's picture, kept up to date from Raw updates of any number of
// rectangles.
struct ViewerScreen {
  int width, height;
  std::vector<uint16_t> pixels;
  ViewerScreen(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0) {}

  // Reads one FramebufferUpdate into the picture; false when it does not
  // come whole within `limit` or is not Raw within the screen.
  bool Read(Peer& peer, std::chrono::milliseconds limit = kDeadline) {
    const auto head = peer.Read(4, limit);
    if (!head || (*head)[0] != 0) return false;
    for (int n = U16(*head, 2); n > 0; --n) {
      const auto rect = peer.Read(12, limit);
      if (!rect || (*rect)[8] != 0 || (*rect)[9] != 0 || (*rect)[10] != 0 || (*rect)[11] != 0) {
        return false;
      }
      const int x = U16(*rect, 0), y = U16(*rect, 2), w = U16(*rect, 4), h = U16(*rect, 6);
      if (x + w > width || y + h > height) return false;
      const auto data = peer.Read(static_cast<size_t>(w) * h * 2, limit);
      if (!data) return false;
      for (int row = 0; row < h; ++row) {
        for (int column = 0; column < w; ++column) {
          const size_t at = (static_cast<size_t>(row) * w + column) * 2;
          pixels[static_cast<size_t>(y + row) * width + x + column] =
              static_cast<uint16_t>((*data)[at] | (*data)[at + 1] << 8);
        }
      }
    }
    return true;
  }
  bool All(uint16_t value) const {
    return std::all_of(pixels.begin(), pixels.end(), [value](uint16_t p) { return p == value; });
  }
  // Reads updates until the whole picture is `value`, at most `updates` of
  // them; false when one does not come.
  bool ReadUntilAll(Peer& peer, uint16_t value, int updates = 50) {
    for (int i = 0; i < updates; ++i) {
      if (!Read(peer)) return false;
      if (All(value)) return true;
    }
    return false;
  }
};

bool Readable(const Peer& peer, std::chrono::milliseconds limit) {
  pollfd p{peer.fd(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

ServerSettings Settings(UpdateMode mode, int32_t uFreq) {
  ServerSettings settings;
  settings.encoding = 0;
  settings.uFreq = uFreq;
  settings.updates = mode;
  return settings;
}

// A viewer past the handshake with its format chosen, and shown the screen
// filled with `colour`. With a long period the pass that takes the viewer's
// format comes with a change, so the screen changes until a first update
// arrives; the last colour then comes.
std::optional<Peer> Join(ServerRunner& runner, ViewerScreen& picture, uint16_t& colour) {
  auto peer = runner.Handshake("RFB 003.004\n");
  if (!peer || !peer->Send(SetPixelFormatMessage(kRgb565))) return std::nullopt;
  bool first = false;
  for (int i = 0; i < 100 && !first; ++i) {
    runner.Device().Fill(++colour);
    first = Readable(*peer, std::chrono::milliseconds(300));
  }
  if (!first || !picture.ReadUntilAll(*peer, colour)) return std::nullopt;
  return peer;
}

TEST(UpdateWake, OnlyChangedModeWatchesTheDisplayAndOnlyWhileTheServerRuns) {
  for (const auto mode : {UpdateMode::kScreen, UpdateMode::kChanged}) {
    const bool changed = mode == UpdateMode::kChanged;
    SCOPED_TRACE(changed ? "changed" : "screen");
    LogCapture log;
    ServerRunner runner(Settings(mode, 50), 64, 48);
    ASSERT_TRUE(runner.Listening());
    ViewerScreen picture(64, 48);
    uint16_t colour = 0;
    // A viewer served: the update thread has set up whatever it watches.
    ASSERT_TRUE(Join(runner, picture, colour));
    EXPECT_EQ(runner.Device().Watches(), changed ? 1u : 0u);
    runner.Stop();
    EXPECT_EQ(runner.Device().Watches(), 0u);
    EXPECT_EQ(log.Count(platform::WideToUtf8(kNoChangeReports)), 0u);
  }
}

TEST(UpdateWake, AReportedChangeGoesOutLongBeforeThePeriod) {
  ServerRunner runner(Settings(UpdateMode::kChanged, kHour), 64, 48);
  ASSERT_TRUE(runner.Listening());
  ViewerScreen picture(64, 48);
  uint16_t colour = 0;
  auto peer = Join(runner, picture, colour);
  ASSERT_TRUE(peer);
  // Past the forced updates, and a change at a time: each one is sent.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    runner.Device().Fill(++colour);
    ASSERT_TRUE(picture.ReadUntilAll(*peer, colour));
  }
}

TEST(UpdateWake, AChangeTheDisplayDoesNotReportStillGoesOutOnThePeriod) {
  ServerRunner runner(Settings(UpdateMode::kChanged, 50), 64, 48);
  ASSERT_TRUE(runner.Listening());
  ViewerScreen picture(64, 48);
  uint16_t colour = 0;
  auto peer = Join(runner, picture, colour);
  ASSERT_TRUE(peer);
  // Written into the frame memory, which tells no watch.
  {
    std::lock_guard lock(runner.Device().FrameLock());
    auto pixels = runner.Device().Pixels();
    std::fill(pixels.begin(), pixels.end(), ++colour);
  }
  EXPECT_TRUE(picture.ReadUntilAll(*peer, colour));
}

// A viewer that does not read holds its update sender in a write; a change
// reported meanwhile is grabbed for the others at once, and for that viewer
// as soon as it reads again, not on the period.
TEST(UpdateWake, AViewerBusyWithItsLastUpdateGetsAReportedChangeOnceItReads) {
  // A Raw update of 938 KB. A viewer that has never read keeps its receive
  // window small, so the socket buffers hold a few such updates at most, and
  // a dozen changes leave its sender waiting in a write.
  constexpr int kW = 800, kH = 600;
  ServerRunner runner(Settings(UpdateMode::kChanged, kHour), kW, kH);
  ASSERT_TRUE(runner.Listening());
  auto busy = runner.Handshake("RFB 003.004\n");
  ASSERT_TRUE(busy && busy->Send(SetPixelFormatMessage(kRgb565)));
  ViewerScreen busyPicture(kW, kH), freePicture(kW, kH);
  uint16_t colour = 0;
  auto free = Join(runner, freePicture, colour);
  ASSERT_TRUE(free);
  // Each pass after a change hands the busy viewer an update while its
  // sender is free; the free viewer reads them all.
  for (int round = 0; round < 12; ++round) {
    runner.Device().Fill(++colour);
    ASSERT_TRUE(freePicture.ReadUntilAll(*free, colour)) << round;
  }
  bool held = false;
  runner.Server().ForEachClient([&](VNCConnection& c) { held = held || c.UpdateGoingOut(); });
  EXPECT_TRUE(held);
  // This change's pass passes the busy viewer over.
  runner.Device().Fill(++colour);
  ASSERT_TRUE(freePicture.ReadUntilAll(*free, colour));
  EXPECT_TRUE(busyPicture.ReadUntilAll(*busy, colour));
}

// A display that cannot tell its changes: said once, and served on the period.
TEST(UpdateWake, ADisplayThatReportsNothingIsSaidOnceAndServedOnThePeriod) {
  struct Silent : platform::VirtualDevice {
    using VirtualDevice::VirtualDevice;
    std::unique_ptr<platform::ChangeWatch> WatchChanges(platform::ChangeNotice) override {
      return nullptr;
    }
  };
  LogCapture log;
  auto device = std::make_shared<Silent>(64, 48);
  ServerRunner runner(device, Settings(UpdateMode::kChanged, 50));
  ASSERT_TRUE(runner.Listening());
  device->Fill(0x1234);
  auto peer = runner.Handshake("RFB 003.004\n");
  ASSERT_TRUE(peer && peer->Send(SetPixelFormatMessage(kRgb565)));
  ViewerScreen picture(64, 48);
  EXPECT_TRUE(picture.ReadUntilAll(*peer, 0x1234));
  device->Fill(0x4321);
  EXPECT_TRUE(picture.ReadUntilAll(*peer, 0x4321));
  EXPECT_EQ(log.Count(platform::WideToUtf8(kNoChangeReports)), 1u);
  runner.Stop();
  platform::SetCurrentDisplay(nullptr);
}

}  // namespace
}  // namespace quillora::test
