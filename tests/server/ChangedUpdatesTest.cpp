// The changed-tiles update mode as a viewer receives it: exactly the changed
// 16 x 16 tiles, merged into rectangles, and whole pictures where a viewer
// needs one.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "Decoders.h"
#include "TestSupport.h"
#include "update/UpdateRects.h"

namespace quillora::test {
namespace {

using rfbclient::ClientFramebuffer;
using rfbclient::Rect;

// 7 x 5 tiles; the last column is 4 pixels wide and the last row 6 tall.
constexpr int kWidth = 100;
constexpr int kHeight = 70;

const Bytes kRgb565{16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0};
const Bytes kRgb888{32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};

class PeerSource final : public rfbclient::ByteSource {
 public:
  explicit PeerSource(Peer& from) : peer(from) {}
  bool ReadExact(std::span<uint8_t> out) override {
    auto bytes = peer.Read(out.size());
    if (!bytes) return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
  }

 private:
  Peer& peer;
};

PixelFormat FormatOf(const Bytes& wire) {
  std::array<uint8_t, rfbclient::kPixelFormatWireSize> bytes{};
  std::copy(wire.begin(), wire.end(), bytes.begin());
  return rfbclient::PixelFormatFromWire(bytes);
}

// A viewer that keeps the picture the updates draw.
class Viewer {
 public:
  Viewer(Peer& connected, const Bytes& format)
      : peer(connected), source(connected), pixelFormat(FormatOf(format)),
        picture(kWidth, kHeight) {}

  // The rectangles of the next update, drawn into the picture.
  std::optional<std::vector<Rect>> Next() {
    rfbclient::UpdateInfo info;
    std::string error;
    if (!rfbclient::DecodeFramebufferUpdate(source, pixelFormat, picture, info, error)) {
      ADD_FAILURE() << error;
      return std::nullopt;
    }
    return info.rects;
  }
  void Use(const Bytes& format) { pixelFormat = FormatOf(format); }

  // The picture as the device's 5-6-5 pixels: each channel's top bits.
  bool Shows(platform::VirtualDevice& device) const {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const auto rgb = rfbclient::PixelToRgb8(picture.At(x, y), pixelFormat);
        const auto pixel = static_cast<uint16_t>((rgb.r >> 3) << 11 | (rgb.g >> 2) << 5 | rgb.b >> 3);
        if (pixel != device.GetPixel(x, y)) return false;
      }
    }
    return true;
  }

 private:
  Peer& peer;
  PeerSource source;
  PixelFormat pixelFormat;
  ClientFramebuffer picture;
};

struct Area {
  int x, y, width, height;
};

// Draws the areas in one colour, all in one step as far as capture can tell.
void Draw(platform::VirtualDevice& device, const std::vector<Area>& areas, uint16_t colour) {
  device.LockFrame();
  for (const Area& a : areas) {
    for (int y = a.y; y < a.y + a.height; ++y) {
      for (int x = a.x; x < a.x + a.width; ++x) device.SetPixel(x, y, colour);
    }
  }
  device.UnlockFrame();
}

Rect R(int x, int y, int width, int height, int32_t encoding) {
  return {static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(width),
          static_cast<uint16_t>(height), encoding};
}

struct Case {
  const char* name;
  std::vector<Area> drawn;
  // Encoding filled in by the test.
  std::vector<Rect> sent;
};

std::vector<Case> Cases() {
  return {
      {"one pixel", {{37, 20, 1, 1}}, {R(32, 16, 16, 16, 0)}},
      {"one tile", {{48, 32, 16, 16}}, {R(48, 32, 16, 16, 0)}},
      {"a tile row", {{0, 50, kWidth, 1}}, {R(0, 48, kWidth, 16, 0)}},
      {"the edge tile", {{99, 69, 1, 1}}, {R(96, 64, 4, 6, 0)}},
      {"an L", {{16, 0, 32, 1}, {20, 20, 1, 1}}, {R(16, 0, 32, 16, 0), R(16, 16, 16, 16, 0)}},
      {"a scattered set",
       {{0, 0, 1, 1}, {50, 40, 30, 20}, {99, 69, 1, 1}, {3, 65, 1, 1}},
       {R(0, 0, 16, 16, 0), R(48, 32, 32, 32, 0), R(0, 64, 16, 6, 0), R(96, 64, 4, 6, 0)}},
      {"the whole screen", {{0, 0, kWidth, kHeight}}, {R(0, 0, kWidth, kHeight, 0)}},
  };
}

struct Param {
  const char* version;
  int32_t encoding;
};

class ChangedUpdates : public ::testing::TestWithParam<Param> {
 protected:
  ChangedUpdates() {
    ServerSettings settings;
    settings.encoding = GetParam().encoding;
    settings.uFreq = 20;
    settings.updates = UpdateMode::kChanged;
    runner = std::make_unique<ServerRunner>(settings, kWidth, kHeight);
  }

  // Connected, in 5-6-5; null when the handshake failed.
  Peer* Started(Viewer** made) {
    peer = runner->Handshake(GetParam().version);
    if (!peer || !peer->Send(SetPixelFormatMessage(kRgb565))) return nullptr;
    viewer = std::make_unique<Viewer>(*peer, kRgb565);
    *made = viewer.get();
    return &*peer;
  }

  Rect Whole() const { return R(0, 0, kWidth, kHeight, GetParam().encoding); }

  LogCapture log;
  std::unique_ptr<ServerRunner> runner;
  std::optional<Peer> peer;
  std::unique_ptr<Viewer> viewer;
};

TEST_P(ChangedUpdates, SendExactlyTheChangedTiles) {
  auto& device = runner->Device();
  device.Fill(0x1234);
  Viewer* v = nullptr;
  Peer* connected = Started(&v);
  ASSERT_TRUE(connected);
  // Whole pictures first, the screen unchanged or not.
  for (int i = 0; i < 6; ++i) {
    auto rects = v->Next();
    ASSERT_TRUE(rects) << "forced update " << i;
    EXPECT_EQ(*rects, std::vector<Rect>{Whole()}) << "forced update " << i;
  }
  EXPECT_TRUE(v->Shows(device));
  uint16_t colour = 0x0841;
  for (Case& c : Cases()) {
    for (Rect& r : c.sent) r.encoding = GetParam().encoding;
    colour = static_cast<uint16_t>(colour * 7 + 0x2345);
    Draw(device, c.drawn, colour);
    auto rects = v->Next();
    ASSERT_TRUE(rects) << c.name;
    EXPECT_EQ(*rects, c.sent) << c.name;
    EXPECT_TRUE(v->Shows(device)) << c.name;
  }
}

TEST_P(ChangedUpdates, AWholePictureAfterEachPixelFormat) {
  auto& device = runner->Device();
  device.Fill(0x2222);
  Viewer* v = nullptr;
  Peer* connected = Started(&v);
  ASSERT_TRUE(connected);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(v->Next());
  ASSERT_TRUE(connected->Send(SetPixelFormatMessage(kRgb888)));
  // Nothing changed, so nothing is sent until the next drawing, which comes
  // once the server has taken the new format.
  ASSERT_TRUE(log.WaitFor("#6 ", 2));
  v->Use(kRgb888);
  Draw(device, {{5, 5, 1, 1}}, 0xF800);
  auto rects = v->Next();
  ASSERT_TRUE(rects);
  EXPECT_EQ(*rects, std::vector<Rect>{Whole()});
  EXPECT_TRUE(v->Shows(device));
  Draw(device, {{70, 5, 1, 1}}, 0x07E0);
  rects = v->Next();
  ASSERT_TRUE(rects);
  EXPECT_EQ(*rects, (std::vector<Rect>{R(64, 0, 16, 16, GetParam().encoding)}));
  EXPECT_TRUE(v->Shows(device));
}

// Whatever the timing of the drawing against the passes, the picture ends
// up the screen's: no change is lost between what one update carried and
// the next.
TEST_P(ChangedUpdates, ThePictureFollowsAnySequence) {
  auto& device = runner->Device();
  device.Fill(0);
  Viewer* v = nullptr;
  Peer* connected = Started(&v);
  ASSERT_TRUE(connected);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(v->Next());
  std::mt19937 random(12345);
  for (int step = 0; step < 40; ++step) {
    const int x = static_cast<int>(random() % kWidth);
    const int y = static_cast<int>(random() % kHeight);
    const int w = 1 + static_cast<int>(random() % (kWidth - x));
    const int h = 1 + static_cast<int>(random() % std::min(8, kHeight - y));
    Draw(device, {{x, y, w, h}}, static_cast<uint16_t>(random()));
    // Now and then an update is taken while drawing goes on.
    if (step % 5 == 0) {
      ASSERT_TRUE(v->Next());
    }
  }
  // Updates keep coming until the last change has been sent; then the
  // server falls silent with the picture whole.
  for (int i = 0; i < 100 && !v->Shows(device); ++i) ASSERT_TRUE(v->Next()) << i;
  EXPECT_TRUE(v->Shows(device));
}

INSTANTIATE_TEST_SUITE_P(ClassesAndEncodings, ChangedUpdates,
                         ::testing::Values(Param{"RFB 003.003\n", 0}, Param{"RFB 003.003\n", 5},
                                           Param{"RFB 003.004\n", 0}, Param{"RFB 003.004\n", 5}),
                         [](const auto& param_info) {
                           const Param& p = param_info.param;
                           return std::string(p.version[10] == '4' ? "v3_6" : "v3_3") +
                                  (p.encoding == 5 ? "_Hextile" : "_Raw");
                         });

}  // namespace
}  // namespace quillora::test
