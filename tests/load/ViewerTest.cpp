// The load tool's viewer against updates written into a socket pair: whole
// screens, and updates of several rectangles, Raw and Hextile, each at its
// place. The frame check and the tag reading must hold for both.
#include "Viewer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Scene.h"

namespace quillora::load {
namespace {

constexpr int kWidth = 48;
constexpr int kHeight = 32;
constexpr int32_t kRaw = 0;
constexpr int32_t kHextile = 5;
constexpr uint8_t kHextileRawTile = 1;

// 32 bits a pixel, little-endian, 8 bits a channel: the load runs' format.
const PixelFormat kFormat{32, 24, 0, 1, 255, 255, 255, 16, 8, 0, {}};

struct Rect {
  int x, y, width, height;
  int32_t encoding;
};

class Stream {
 public:
  // One FramebufferUpdate of `rects`, each showing that part of `frame`.
  void Update(const std::vector<uint16_t>& frame, const std::vector<Rect>& rects) {
    bytes.insert(bytes.end(), {0, 0});
    U16(static_cast<int>(rects.size()));
    for (const Rect& r : rects) {
      U16(r.x), U16(r.y), U16(r.width), U16(r.height);
      for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(r.encoding >> shift));
      }
      if (r.encoding == kRaw) {
        Pixels(frame, r.x, r.y, r.width, r.height);
        continue;
      }
      // Hextile with every tile raw: tiles of 16 x 16, the edges take what is left.
      for (int ty = r.y; ty < r.y + r.height; ty += 16) {
        for (int tx = r.x; tx < r.x + r.width; tx += 16) {
          bytes.push_back(kHextileRawTile);
          Pixels(frame, tx, ty, std::min(16, r.x + r.width - tx),
                 std::min(16, r.y + r.height - ty));
        }
      }
    }
  }
  std::vector<uint8_t> bytes;

 private:
  void U16(int v) {
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
  }
  // Each 5-6-5 pixel widened by its top bits, as the server does.
  void Pixels(const std::vector<uint16_t>& frame, int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) {
        const uint16_t p = frame[static_cast<size_t>(y * kWidth + x)];
        bytes.insert(bytes.end(), {static_cast<uint8_t>((p & 0x1F) << 3),
                                   static_cast<uint8_t>(((p >> 5) & 0x3F) << 2),
                                   static_cast<uint8_t>((p >> 11) << 3), 0});
      }
    }
  }
};

scene::Picture TestPicture() {
  scene::Picture picture{kWidth, 2 * kHeight, {}};
  for (int i = 0; i < picture.width * picture.height; ++i) {
    picture.pixels.push_back(static_cast<uint16_t>(i * 2654435761u >> 16));
  }
  return picture;
}

std::vector<uint16_t> Frame(const scene::Picture& picture, uint32_t frame) {
  std::vector<uint16_t> out(kWidth * kHeight);
  scene::ComposeFrame(picture, frame, kHeight, true, out);
  return out;
}

// Feeds the stream to a viewer and reads it to its end.
ViewerStats Watch(const scene::Picture& picture, const Stream& stream) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  size_t sent = 0;
  while (sent < stream.bytes.size()) {
    const ssize_t n = ::write(fds[1], stream.bytes.data() + sent, stream.bytes.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  EXPECT_EQ(sent, stream.bytes.size());
  ::close(fds[1]);  // the viewer reads to the end of the stream
  Window window;
  window.start = 0;
  window.end = MonotonicNanoseconds() + 30'000'000'000;
  ViewerStats stats;
  RunViewer({fds[0], kWidth, kHeight, kFormat, &picture, 1, false}, window, stats);
  ::close(fds[0]);
  EXPECT_EQ(stats.error, "closed by the server");
  return stats;
}

TEST(LoadViewer, UpdatesOfSeveralRectanglesAreReadAtTheirPlacesAndTheirFramesChecked) {
  const scene::Picture picture = TestPicture();
  Stream stream;
  stream.Update(Frame(picture, 0), {{0, 0, kWidth, kHeight, kRaw}});
  // Frame 1 in four pieces, Raw and Hextile, out of order, the tag's among them.
  stream.Update(Frame(picture, 1), {{16, 16, 32, 16, kHextile},
                                    {0, 0, 32, 16, kRaw},
                                    {32, 0, 16, 16, kHextile},
                                    {0, 16, 16, 16, kRaw}});
  // Frame 2 as two bands, Hextile above Raw.
  stream.Update(Frame(picture, 2), {{0, 0, kWidth, 16, kHextile}, {0, 16, kWidth, 16, kRaw}});
  // An update that leaves the top row alone tells no frame.
  stream.Update(Frame(picture, 2), {{0, 16, kWidth, 16, kRaw}});
  const ViewerStats stats = Watch(picture, stream);
  EXPECT_EQ(stats.updates, 4);
  EXPECT_EQ(stats.partial, 3);
  EXPECT_EQ(stats.rectangles, 8);
  EXPECT_EQ(stats.untagged, 0);
  EXPECT_EQ(stats.checked, 3);
  EXPECT_EQ(stats.mismatched, 0);
  ASSERT_EQ(stats.arrivals.size(), 3u);
  EXPECT_EQ(stats.arrivals[2].frame, 2u);
  EXPECT_EQ(stats.skipped, 0);
}

TEST(LoadViewer, APieceNotSentIsAMismatch) {
  const scene::Picture picture = TestPicture();
  Stream stream;
  stream.Update(Frame(picture, 0), {{0, 0, kWidth, kHeight, kRaw}});
  // Frame 1's lower half is never sent: the picture keeps frame 0's there.
  stream.Update(Frame(picture, 1), {{0, 0, kWidth, 16, kHextile}});
  const ViewerStats stats = Watch(picture, stream);
  EXPECT_EQ(stats.checked, 2);
  EXPECT_EQ(stats.mismatched, 1);
  EXPECT_EQ(stats.untagged, 0);
}

}  // namespace
}  // namespace quillora::load
