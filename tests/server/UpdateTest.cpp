// Framebuffer updates as a viewer receives them.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <random>

#include "TestSupport.h"
#include "platform/winsock/SocketFaults.h"

namespace quillora::test {
namespace {

const Bytes kRgb565{16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0};
const Bytes kRgb888{32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};

struct Update {
  Bytes header;
  Bytes payload;
};

// Reads one Raw update of a w x h screen at `bytesPerPixel`.
std::optional<Update> ReadRawUpdate(Peer& peer, int w, int h, int bytesPerPixel,
                                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto header = peer.Read(16, limit);
  if (!header) return std::nullopt;
  auto payload = peer.Read(static_cast<size_t>(w) * h * bytesPerPixel, limit);
  if (!payload) return std::nullopt;
  return Update{*header, *payload};
}

Bytes ExpectedHeader(int w, int h, uint8_t encoding) {
  return {0, 0, 0, 1, 0, 0, 0, 0, static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w),
          static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h), 0, 0, 0, encoding};
}

class Updates : public ::testing::TestWithParam<std::string> {
 protected:
  std::unique_ptr<ServerRunner> Run(int32_t encoding, int32_t uFreq = 50, int w = 240,
                                    int h = 320) {
    ServerSettings settings;
    settings.encoding = encoding;
    settings.uFreq = uFreq;
    auto runner = std::make_unique<ServerRunner>(settings, w, h);
    EXPECT_TRUE(runner->Listening());
    return runner;
  }
  LogCapture log;
};

TEST_P(Updates, NoneBeforeAPixelFormatOrARequest) {
  auto runner = Run(0);
  runner->Device().Fill(0x1234);
  auto peer = runner->Handshake(GetParam());
  ASSERT_TRUE(peer);
  EXPECT_TRUE(peer->Silent(std::chrono::milliseconds(400)));
  // A viewer may keep the server's format: its request starts the updates.
  ASSERT_TRUE(peer->Send(Bytes{3, 0, 0, 0, 0, 0, 0, 240, 1, 64}));
  auto update = ReadRawUpdate(*peer, 240, 320, 2);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->header, ExpectedHeader(240, 320, 0));
  EXPECT_EQ(Bytes(update->payload.begin(), update->payload.begin() + 2), (Bytes{0x14, 0x12}));
}

TEST_P(Updates, SixForcedUpdatesThenOnlyChanges) {
  auto runner = Run(0);
  runner->Device().Fill(0x1234);
  auto peer = runner->Handshake(GetParam());
  ASSERT_TRUE(peer && peer->Send(SetPixelFormatMessage(DefaultFormatWire())));
  for (int i = 0; i < 6; ++i) {
    auto update = ReadRawUpdate(*peer, 240, 320, 2);
    ASSERT_TRUE(update) << "update " << i;
    EXPECT_EQ(update->header, ExpectedHeader(240, 320, 0));
    // Default format: bit 5 cleared, low byte first.
    EXPECT_EQ(update->payload[0], 0x14);
    EXPECT_EQ(update->payload[1], 0x12);
  }
  EXPECT_TRUE(peer->Silent(std::chrono::milliseconds(400)));
  runner->Device().SetPixel(239, 319, 0xFFFF);
  auto update = ReadRawUpdate(*peer, 240, 320, 2);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->payload[240 * 320 * 2 - 2], 0xDF);
  EXPECT_EQ(update->payload[240 * 320 * 2 - 1], 0xFF);
  EXPECT_TRUE(peer->Silent(std::chrono::milliseconds(300)));
}

TEST_P(Updates, FirstUpdateAfterAPixelFormatUsesIt) {
  auto runner = Run(0);
  runner->Device().Fill(0x07E0);
  auto peer = runner->Handshake(GetParam());
  ASSERT_TRUE(peer && peer->Send(SetPixelFormatMessage(kRgb888)));
  auto update = ReadRawUpdate(*peer, 240, 320, 4);
  ASSERT_TRUE(update);
  // Green 0xFC at shift 8, the unused top byte all ones, little-endian.
  EXPECT_EQ(Bytes(update->payload.begin(), update->payload.begin() + 4),
            (Bytes{0x00, 0xFC, 0x00, 0xFF}));
}

TEST_P(Updates, HeaderAlwaysCoversTheScreenWithTheSettingsEncoding) {
  struct Case {
    int32_t setting;
    uint8_t announced;
    size_t firstUpdateBytes;  // of a one-colour 220 x 176 screen at 16 bits
  };
  // Hextile of one colour: "2, pixel" then a bare 0 for each of the other 13 x 11 - 1 tiles.
  const size_t tiles = 14 * 11;
  for (const Case c : {Case{5, 5, 3 + tiles - 1}, Case{0, 0, 220 * 176 * 2},
                       Case{7, 0, 220 * 176 * 2}}) {
    auto runner = Run(c.setting, 50, 220, 176);
    runner->Device().Fill(0xF800);
    auto peer = runner->Handshake(GetParam());
    ASSERT_TRUE(peer && peer->Send(SetPixelFormatMessage(kRgb565)));
    // The viewer's own list plays no part.
    ASSERT_TRUE(peer->Send(Bytes{2, 0, 0, 1, 0, 0, 0, static_cast<uint8_t>(5 - c.announced)}));
    ASSERT_TRUE(peer->Send(Bytes{3, 1, 0, 10, 0, 10, 0, 1, 0, 1}));
    const auto header = peer->Read(16);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, ExpectedHeader(220, 176, c.announced)) << c.setting;
    const auto payload = peer->Read(c.firstUpdateBytes);
    ASSERT_TRUE(payload);
    if (c.announced == 5) {
      EXPECT_EQ(Bytes(payload->begin(), payload->begin() + 4), (Bytes{2, 0x00, 0xF8, 0}));
    }
    // The next update starts right after.
    EXPECT_EQ(peer->Read(16), ExpectedHeader(220, 176, c.announced));
  }
}

TEST_P(Updates, UnservablePixelSizesCloseTheConnectionBeforeAnyByte) {
  auto runner = Run(5);
  auto peer = runner->Handshake(GetParam());
  Bytes format = kRgb565;
  format[0] = 24;
  ASSERT_TRUE(peer && peer->Send(SetPixelFormatMessage(format)));
  EXPECT_TRUE(peer->ClosedByServer());
  EXPECT_TRUE(log.WaitFor("#7 Pixel format not served: 24 bits per pixel, closing connection\n"));
}

INSTANTIATE_TEST_SUITE_P(BothClasses, Updates,
                         ::testing::Values("RFB 003.003\n", "RFB 003.004\n"),
                         [](const auto& param_info) {
                           return std::string(param_info.param[10] == '4' ? "v3_6" : "v3_3");
                         });

// Send calls of the server: the length asked for and the result.
std::mutex gSendsMutex;
std::vector<std::pair<int, int>> gSends;
void RecordSend(int, int length, int result) {
  std::lock_guard lock(gSendsMutex);
  gSends.emplace_back(length, result);
}

// A send may take fewer bytes than asked: the pieces then go on from where
// the last one stopped, and none is ever longer than 1500 bytes.
TEST(UpdateV3_3, RawUpdateGoesOutInPiecesOfAtMost1500Bytes) {
  for (const int sendLimit : {0, 1000}) {
    LogCapture log;
    ServerSettings settings;
    settings.encoding = 0;
    settings.uFreq = 1500;
    ServerRunner runner(settings);
    ASSERT_TRUE(runner.Listening());
    auto peer = runner.Handshake();
    ASSERT_TRUE(peer);
    {
      std::lock_guard lock(gSendsMutex);
      gSends.clear();
    }
    platform::socketFaults().sendLimit = sendLimit;
    platform::socketFaults().sendObserver = RecordSend;
    ASSERT_TRUE(peer->Send(SetPixelFormatMessage(DefaultFormatWire())));
    const auto update = ReadRawUpdate(*peer, 240, 320, 2);
    // The observer hears of a send once it has returned, which may be after
    // the viewer has read its bytes: wait until the pieces are all recorded.
    EXPECT_TRUE(Eventually([] {
      std::lock_guard lock(gSendsMutex);
      const auto header = std::find(gSends.begin(), gSends.end(), std::make_pair(16, 16));
      if (header == gSends.end()) return false;
      int sent = 0;
      for (auto it = std::next(header); it != gSends.end(); ++it) sent += it->second;
      return sent >= 153600;
    }, std::chrono::seconds(5)));
    platform::socketFaults().sendObserver = nullptr;
    platform::socketFaults().sendLimit = 0;
    ASSERT_TRUE(update);
    std::lock_guard lock(gSendsMutex);
    // The handshake's last send may be seen late; the update starts with its header.
    const auto header = std::find(gSends.begin(), gSends.end(), std::make_pair(16, 16));
    ASSERT_NE(header, gSends.end()) << ::testing::PrintToString(gSends);
    // The next forced update may have begun meanwhile: only the first counts.
    int sent = 0;
    size_t pieces = 0;
    for (size_t i = static_cast<size_t>(header - gSends.begin()) + 1;
         i < gSends.size() && sent < 153600; ++i, ++pieces) {
      const auto [asked, result] = gSends[i];
      EXPECT_EQ(asked, std::min(1500, 153600 - sent)) << "piece " << pieces;
      ASSERT_GT(result, 0);
      sent += result;
    }
    EXPECT_EQ(sent, 153600);
    if (sendLimit == 0) {
      EXPECT_GE(pieces, 103u);
    } else {
      EXPECT_EQ(pieces, 154u);  // 153 of 1000 bytes and one of 600
    }
    EXPECT_GE(log.Count("#40 FBUpdate: package size:153600\n"), 1u);
  }
}

// A short header send leaves a stream the viewer can never read in step:
// the connection is closed with the header record and no pixel data follows.
TEST(UpdateV3_3, ShortHeaderSendClosesTheConnection) {
  LogCapture log;
  ServerSettings settings;
  settings.encoding = 0;
  ServerRunner runner(settings);
  ASSERT_TRUE(runner.Listening());
  auto peer = runner.Handshake();
  ASSERT_TRUE(peer);
  platform::socketFaults().sendLimit = 10;
  ASSERT_TRUE(peer->Send(SetPixelFormatMessage(DefaultFormatWire())));
  const bool closed = peer->ClosedByServer();
  platform::socketFaults().sendLimit = 0;
  EXPECT_TRUE(closed);
  EXPECT_TRUE(log.WaitFor("#1: Error sending fb update header"));
  EXPECT_EQ(log.Count("#40 FBUpdate"), 0u);
}

TEST(UpdateFormats, AnySetPixelFormatIsServedOrClosedWithARecord) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    LogCapture log;
    ServerSettings settings;
    settings.encoding = round % 2 ? 5 : 0;
    settings.uFreq = 20;
    ServerRunner runner(settings, 36, 20);
    for (uint16_t& p : runner.Device().Pixels()) p = static_cast<uint16_t>(random());
    auto peer = runner.Handshake(round % 3 ? "RFB 003.003\n" : "RFB 003.004\n");
    ASSERT_TRUE(peer);
    Bytes format(16);
    for (uint8_t& b : format) b = static_cast<uint8_t>(random());
    const uint8_t bpps[] = {0, 1, 8, 16, 24, 32, 33, 255};
    format[0] = bpps[round % 8];
    ASSERT_TRUE(peer->Send(SetPixelFormatMessage(format)));
    const bool servable = format[0] == 8 || format[0] == 16 || format[0] == 32;
    if (!servable) {
      EXPECT_TRUE(peer->ClosedByServer()) << int(format[0]);
      EXPECT_TRUE(log.WaitFor("#7 Pixel format not served")) << int(format[0]);
      continue;
    }
    const auto header = peer->Read(16);
    ASSERT_TRUE(header) << int(format[0]);
    EXPECT_EQ(*header, ExpectedHeader(36, 20, static_cast<uint8_t>(settings.encoding)));
  }
}

// A viewer that stops reading costs the others nothing: while it is held,
// a good viewer gets an update every period, and the stuck one is closed
// with its records once the limit has run out.
class StuckViewer : public ::testing::TestWithParam<std::string> {};

TEST_P(StuckViewer, OthersGetEveryUpdateAndTheStuckOneIsClosedAfterTheLimit) {
  LogCapture log;
  ServerSettings settings;
  settings.encoding = 0;
  settings.uFreq = 100;
  ServerLimits limits = TestLimits();
  limits.connection.writeWait = std::chrono::milliseconds(500);  // six of them: 3 s
  limits.connection.sendTimeout = std::chrono::milliseconds(3000);
  constexpr int kW = 320, kH = 240;  // 300 KB a Raw update: a dozen fill the socket buffers
  // Generous for a loaded machine under the thread sanitizer; a viewer that
  // held the others up would cost them its whole 3 s.
  const auto kLongestGap = std::chrono::milliseconds(settings.uFreq + 600);
  ServerRunner runner(settings, kW, kH, limits);
  ASSERT_TRUE(runner.Listening());
  auto good = runner.Handshake("RFB 003.003\n");
  ASSERT_TRUE(good && good->Send(SetPixelFormatMessage(kRgb888)));
  auto stuck = runner.Handshake(GetParam());
  ASSERT_TRUE(stuck);
  const int small = 4096;
  ::setsockopt(stuck->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(stuck->Send(SetPixelFormatMessage(kRgb888)));
  Painter painter(runner.Device());

  using Clock = std::chrono::steady_clock;
  std::atomic<bool> done{false};
  std::mutex gapsMutex;
  Clock::duration longest{};
  int received = 0;
  std::thread reader([&] {
    auto last = Clock::now();
    while (!done && received < 10'000) {
      if (!ReadRawUpdate(*good, kW, kH, 4, std::chrono::seconds(5))) break;
      const auto now = Clock::now();
      std::lock_guard lock(gapsMutex);
      if (received++ > 0) longest = std::max(longest, now - last);
      last = now;
    }
  });
  const auto start = Clock::now();
  // The stuck viewer's first wait, or its first send that blocks: it is held.
  const bool v3_3 = GetParam() == "RFB 003.003\n";
  if (v3_3) {
    EXPECT_TRUE(log.WaitFor("#41: time limit expired\n"));
  }
  // A new viewer is still accepted and joins the list at once.
  auto late = runner.Handshake("RFB 003.003\n");
  EXPECT_TRUE(late);
  EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 3; },
                         std::chrono::seconds(5)));
  if (late) late->Close();
  const bool closed = Eventually([&] { return runner.Server().ClientCount() == 1; },
                                 std::chrono::seconds(30));
  const auto took = Clock::now() - start;
  // The good viewer goes on after the stuck one has gone.
  int before = 0;
  {
    std::lock_guard lock(gapsMutex);
    before = received;
  }
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(gapsMutex);
    return received > before + 3;
  }));
  done = true;
  reader.join();
  RecordProperty("longestGapMs",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
  EXPECT_TRUE(closed);
  EXPECT_GE(took, std::chrono::milliseconds(v3_3 ? 2500 : 0));
  EXPECT_GT(received, 10);
  EXPECT_LE(longest, kLongestGap) << "longest gap "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
                                  << " ms";
  if (v3_3) {
    EXPECT_EQ(log.Count("#41: time limit expired\n"), 6u);
    EXPECT_EQ(log.Count("#42: Viewer stopped reading, closing connection\n"), 1u);
  } else {
    EXPECT_EQ(log.Count("#41: time limit expired\n"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(BothClasses, StuckViewer,
                         ::testing::Values("RFB 003.003\n", "RFB 003.004\n"),
                         [](const auto& param_info) {
                           return std::string(param_info.param[10] == '4' ? "v3_6" : "v3_3");
                         });

// A viewer that pauses for less than the limit is waited for and served on.
TEST(UpdateV3_3, ViewerThatResumesBeforeTheLimitIsServedOn) {
  LogCapture log;
  ServerSettings settings;
  settings.encoding = 0;
  settings.uFreq = 50;
  ServerLimits limits = TestLimits();
  limits.connection.writeWait = std::chrono::milliseconds(500);
  constexpr int kW = 1920, kH = 1080;  // 8 MB a Raw update: more than the socket buffers hold
  ServerRunner runner(settings, kW, kH, limits);
  ASSERT_TRUE(runner.Listening());
  auto peer = runner.Handshake();
  ASSERT_TRUE(peer && peer->Send(SetPixelFormatMessage(kRgb888)));
  // Not reading: the writer waits and says so, then the viewer reads again
  // long before six waits in a row have run out.
  ASSERT_TRUE(log.WaitFor("#41: time limit expired\n"));
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(ReadRawUpdate(*peer, kW, kH, 4, std::chrono::seconds(20))) << "update " << i;
  }
  EXPECT_EQ(log.Count("#42: Viewer stopped reading, closing connection\n"), 0u);
  EXPECT_EQ(runner.Server().ClientCount(), 1u);
  EXPECT_TRUE(runner.Server().ClientCount() == 1 && !peer->ClosedByServer(std::chrono::milliseconds(100)));
}

TEST(UpdateV3_3, ViewerHangingUpMidUpdateEndsItWithASendError) {
  LogCapture log;
  ServerSettings settings;
  settings.encoding = 0;
  settings.uFreq = 50;
  ServerRunner runner(settings, 1920, 1080);  // 8 MB a Raw update: far more than one read
  ASSERT_TRUE(runner.Listening());
  auto peer = runner.Handshake();
  ASSERT_TRUE(peer && peer->Send(SetPixelFormatMessage(kRgb888)));
  ASSERT_TRUE(peer->Read(16 + 65536));
  peer->Close();
  EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 0; }));
  const size_t sendErrors = log.Count("#2: Send error while sending update image data\n") +
                            log.Count("#4: Send error transmitting update image data\n");
  EXPECT_EQ(sendErrors, 1u);
}

}  // namespace
}  // namespace quillora::test
