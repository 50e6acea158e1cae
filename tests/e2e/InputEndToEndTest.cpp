// A viewer types and draws on the virtual device's home screen and sees its
// own typing and drawing come back in the next updates: once with the
// project's test client and once with Debian's libvncclient.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "RfbClient.h"
#include "TestSupport.h"
#include "platform/display/HomeScreen.h"

// Last: it defines macros (SOCKET among them) that clash with our names.
#include <rfb/rfbclient.h>

namespace quillora::test {
namespace {

constexpr uint32_t kShiftL = 0xFFE1;
const char kTyped[] = "Hello, World!";

// Key events as a US keyboard sends them: Shift around capitals and the
// shifted punctuation, the keysym of the shifted character itself.
using KeySender = std::function<void(bool down, uint32_t keysym)>;
void TypeLikeAKeyboard(const std::string& text, const KeySender& send) {
  const std::string shifted = "ABCDEFGHIJKLMNOPQRSTUVWXYZ!@#$%^&*()_+{}|:\"<>?~";
  for (char c : text) {
    const bool shift = shifted.find(c) != std::string::npos;
    if (shift) send(true, kShiftL);
    send(true, static_cast<uint8_t>(c));
    send(false, static_cast<uint8_t>(c));
    if (shift) send(false, kShiftL);
  }
}

// A left-button stroke across the pad.
struct Point {
  uint16_t x, y;
};
const Point kStroke[] = {{30, 200}, {90, 230}, {150, 260}, {210, 300}};
using PointerSender = std::function<void(uint8_t mask, uint16_t x, uint16_t y)>;
void DrawStroke(const PointerSender& send) {
  send(0, kStroke[0].x, kStroke[0].y);
  for (const Point& p : kStroke) send(1, p.x, p.y);
  send(0, kStroke[3].x, kStroke[3].y);
}

// The screen a viewer should see matches the device, the clock aside (it
// may tick between the update and the comparison).
bool SameScreen(platform::VirtualDevice& device, const platform::HomeScreen& home,
                const std::function<uint32_t(int, int)>& viewerPixel) {
  const auto clock = home.ClockRect();
  std::lock_guard lock(device.FrameLock());
  for (int y = 0; y < device.Height(); ++y) {
    for (int x = 0; x < device.Width(); ++x) {
      if (clock.Contains(x, y)) continue;
      if (viewerPixel(x, y) != device.GetPixel(x, y)) return false;
    }
  }
  return true;
}

void ExpectTypedAndDrawn(platform::VirtualDevice& device, const platform::HomeScreen& home) {
  EXPECT_EQ(home.TypedText(), kTyped);
  std::lock_guard lock(device.FrameLock());
  for (const Point& p : kStroke) {
    EXPECT_EQ(device.GetPixel(p.x, p.y), platform::kInk) << p.x << "," << p.y;
  }
  // The text line shows: the first cell holds ink of the text colour.
  const auto cell = home.TextCellRect(0, 0);
  int inked = 0;
  for (int y = cell.y; y < cell.y + cell.height; ++y) {
    for (int x = cell.x; x < cell.x + cell.width; ++x) {
      inked += device.GetPixel(x, y) == platform::kTextColour;
    }
  }
  EXPECT_GT(inked, 0);
}

class HomeScreenRun {
 public:
  HomeScreenRun() : runner(Settings()), home(runner.Device(), "Smartphone") {
    EXPECT_TRUE(runner.Listening());
    EXPECT_TRUE(home.Start());
  }
  ServerRunner& Runner() { return runner; }
  platform::HomeScreen& Home() { return home; }

 private:
  static ServerSettings Settings() {
    ServerSettings s;
    s.uFreq = 50;
    s.encoding = 5;
    return s;
  }
  ServerRunner runner;
  platform::HomeScreen home;
};

TEST(InputEndToEnd, OwnClientTypesAndDraws) {
  HomeScreenRun run;
  rfbclient::RfbClient client;
  ASSERT_TRUE(client.Connect(run.Runner().Port()));
  ASSERT_TRUE(client.Handshake("", "RFB 003.003\n"));
  PixelFormat rgb565;
  rgb565.depth = 16;
  rgb565.greenMax = 63;
  rgb565.greenShift = 5;
  ASSERT_TRUE(client.SendSetPixelFormat(rgb565));
  TypeLikeAKeyboard(kTyped, [&](bool down, uint32_t k) { ASSERT_TRUE(client.SendKeyEvent(down, k)); });
  DrawStroke([&](uint8_t m, uint16_t x, uint16_t y) { ASSERT_TRUE(client.SendPointerEvent(m, x, y)); });

  auto viewerPixel = [&](int x, int y) { return client.Framebuffer().At(x, y); };
  const bool shown = Eventually(
      [&] {
        client.ReadFramebufferUpdate(nullptr, nullptr, std::chrono::milliseconds(500));
        return run.Home().TypedText() == kTyped &&
               SameScreen(run.Runner().Device(), run.Home(), viewerPixel);
      },
      std::chrono::seconds(15));
  EXPECT_TRUE(shown);
  ExpectTypedAndDrawn(run.Runner().Device(), run.Home());
}

void Quiet(const char*, ...) {}

TEST(InputEndToEnd, LibVncClientTypesAndDraws) {
  rfbClientLog = Quiet;
  rfbClientErr = Quiet;
  HomeScreenRun run;
  rfbClient* client = rfbGetClient(5, 3, 2);
  ASSERT_NE(client, nullptr);
  client->format.depth = 16;
  client->format.redMax = 31;
  client->format.greenMax = 63;
  client->format.blueMax = 31;
  client->format.redShift = 11;
  client->format.greenShift = 5;
  client->format.blueShift = 0;
  client->format.bigEndian = FALSE;
  free(client->serverHost);
  client->serverHost = strdup("127.0.0.1");
  client->serverPort = run.Runner().Port();
  int argc = 0;
  ASSERT_TRUE(rfbInitClient(client, &argc, nullptr));  // frees the client on failure

  TypeLikeAKeyboard(kTyped, [&](bool down, uint32_t k) { SendKeyEvent(client, k, down); });
  DrawStroke([&](uint8_t m, uint16_t x, uint16_t y) { SendPointerEvent(client, x, y, m); });

  auto viewerPixel = [&](int x, int y) -> uint32_t {
    uint16_t v;
    std::memcpy(&v, client->frameBuffer + (static_cast<size_t>(y) * client->width + x) * 2, 2);
    return v;
  };
  const bool shown = Eventually(
      [&] {
        if (WaitForMessage(client, 100000) > 0 && !HandleRFBServerMessage(client)) return false;
        return run.Home().TypedText() == kTyped &&
               SameScreen(run.Runner().Device(), run.Home(), viewerPixel);
      },
      std::chrono::seconds(15));
  EXPECT_TRUE(shown);
  ExpectTypedAndDrawn(run.Runner().Device(), run.Home());
  // The frame buffer is the application's to free.
  free(client->frameBuffer);
  client->frameBuffer = nullptr;
  rfbClientCleanup(client);
}

}  // namespace
}  // namespace quillora::test
