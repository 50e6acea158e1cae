// Framebuffer updates as a viewer receives them.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <random>

#include "TestSupport.h"
#include "platform/Faults.h"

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
  LogCapture log_;
};

TEST_P(Updates, NoneBeforeTheFirstPixelFormat) {
  auto runner = Run(0);
  auto peer = runner->Handshake(GetParam());
  ASSERT_TRUE(peer);
  EXPECT_TRUE(peer->Silent(std::chrono::milliseconds(400)));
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
  EXPECT_TRUE(log_.WaitFor("#7 Pixel format not served: 24 bits per pixel, closing connection\n"));
}

INSTANTIATE_TEST_SUITE_P(BothClasses, Updates,
                         ::testing::Values("RFB 003.003\n", "RFB 003.004\n"),
                         [](const auto& param_info) {
                           return std::string(param_info.param[10] == '4' ? "v3_6" : "v3_3");
                         });

// Send calls of the server, recorded per socket.
std::mutex gSendsMutex;
std::vector<int> gSendLengths;
void RecordSend(int, int length, int) {
  std::lock_guard lock(gSendsMutex);
  gSendLengths.push_back(length);
}

TEST(UpdateV3_3, RawUpdateGoesOutIn1500BytePieces) {
  LogCapture log;
  ServerSettings settings;
  settings.encoding = 0;
  settings.uFreq = 1500;
  ServerRunner runner(settings);
  ASSERT_TRUE(runner.Listening());
  auto peer = runner.Handshake();
  ASSERT_TRUE(peer);
  platform::faults().sendObserver = RecordSend;
  ASSERT_TRUE(peer->Send(SetPixelFormatMessage(DefaultFormatWire())));
  ASSERT_TRUE(ReadRawUpdate(*peer, 240, 320, 2));
  platform::faults().sendObserver = nullptr;
  std::lock_guard lock(gSendsMutex);
  // The next forced update may have begun meanwhile: only the first counts.
  ASSERT_GE(gSendLengths.size(), 1u + 103u) << ::testing::PrintToString(gSendLengths);
  const std::vector<int> first(gSendLengths.begin(), gSendLengths.begin() + 104);
  EXPECT_EQ(first[0], 16);
  EXPECT_EQ(std::count(first.begin() + 1, first.end() - 1, 1500), 102);
  EXPECT_EQ(first.back(), 600);
  EXPECT_GE(log.Count("#40 FBUpdate: package size:153600\n"), 1u);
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

// A viewer that stops reading holds the update thread for about 30 seconds
// at most; then it is closed and the others are served again.
class StuckViewer : public ::testing::TestWithParam<std::string> {};

TEST_P(StuckViewer, IsClosedAfterThirtySecondsAndOthersGoOn) {
  LogCapture log;
  ServerSettings settings;
  settings.encoding = 0;
  settings.uFreq = 100;
  constexpr int kW = 1920, kH = 1080;  // 8 MB a Raw update: more than the socket buffers hold
  ServerRunner runner(settings, kW, kH);
  ASSERT_TRUE(runner.Listening());
  auto good = runner.Handshake("RFB 003.003\n");
  ASSERT_TRUE(good && good->Send(SetPixelFormatMessage(kRgb888)));
  auto stuck = runner.Handshake(GetParam());
  ASSERT_TRUE(stuck);
  const int small = 4096;
  ::setsockopt(stuck->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(stuck->Send(SetPixelFormatMessage(kRgb888)));

  std::atomic<bool> done{false};
  std::atomic<int> received{0};
  std::thread reader([&] {
    while (!done && received < 1000) {
      if (ReadRawUpdate(*good, kW, kH, 4, std::chrono::seconds(1))) ++received;
    }
  });
  const auto start = std::chrono::steady_clock::now();
  // While the update thread is held by the stuck viewer, a new viewer is
  // still accepted and joins the list at once.
  const bool v3_3 = GetParam() == "RFB 003.003\n";
  EXPECT_TRUE(v3_3 ? log.WaitFor("#41: time limit expired\n")
                   : log.WaitFor("#VNCv3_6 -> Sending FB Update!\n"));
  auto late = runner.Handshake("RFB 003.003\n");
  EXPECT_TRUE(late);
  EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 3; },
                         std::chrono::seconds(5)));
  if (late) late->Close();
  const bool closed = Eventually(
      [&] { return runner.Server().ClientCount() == 1; }, std::chrono::seconds(60));
  const auto took = std::chrono::steady_clock::now() - start;
  const int before = received.load();
  const bool servedAgain =
      Eventually([&] { return received.load() > before; }, std::chrono::seconds(20));
  done = true;
  reader.join();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(servedAgain);
  EXPECT_LT(took, std::chrono::seconds(45));
  if (GetParam() == "RFB 003.003\n") {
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
