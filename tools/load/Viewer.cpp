#include "Viewer.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace quillora::load {

namespace {
constexpr int kPollSliceMs = 200;
// A viewer given nothing for this long while the scene moves has lost the server.
constexpr int64_t kSilenceLimitNs = 10'000'000'000;
constexpr size_t kReadBufferSize = 64 * 1024;

// Reads the socket through a buffer of its own: Hextile is decoded a few
// bytes at a time, which one system call each would turn into the viewer's
// whole cost. Counts what it hands out, so an update's size is known.
class BufferedSocket final : public rfbclient::ByteSource {
 public:
  BufferedSocket(int fd, const Window& measured) : descriptor(fd), window(measured) {}

  bool ReadExact(std::span<uint8_t> out) override {
    size_t got = 0;
    while (got < out.size()) {
      if (begin == end && !Fill()) return false;
      const size_t n = std::min(out.size() - got, end - begin);
      std::copy_n(buffer.data() + begin, n, out.data() + got);
      begin += n;
      got += n;
    }
    consumed += out.size();
    return true;
  }

  // True when a byte is waiting, without consuming it; false at the window's
  // end, on an error or after a long silence.
  bool WaitForByte() {
    if (begin < end) return true;
    return Fill();
  }

  long TakeConsumed() {
    const long n = static_cast<long>(consumed);
    consumed = 0;
    return n;
  }
  const std::string& Error() const { return error; }

 private:
  bool Fill() {
    const int64_t silentSince = MonotonicNanoseconds();
    for (;;) {
      const ssize_t n = ::recv(descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        begin = 0;
        end = static_cast<size_t>(n);
        return true;
      }
      if (n == 0) return Fail("closed by the server");
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fail("recv failed");
      const int64_t now = MonotonicNanoseconds();
      if (now >= window.end.load()) return false;
      if (now - silentSince > kSilenceLimitNs) return Fail("no update for 10 s");
      pollfd pfd{descriptor, POLLIN, 0};
      ::poll(&pfd, 1, kPollSliceMs);
    }
  }
  bool Fail(const char* what) {
    error = what;
    return false;
  }

  int descriptor;
  const Window& window;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kReadBufferSize);
  size_t begin = 0;
  size_t end = 0;
  size_t consumed = 0;
  std::string error;
};

// A decoded pixel back in 5-6-5: exact for 16- and 32-bit true colour, as the
// server widens each channel from 5-6-5 and the viewer's scale keeps the top bits.
uint16_t Reduce565(uint32_t pixel, const PixelFormat& format) {
  const rfbclient::Rgb8 c = rfbclient::PixelToRgb8(pixel, format);
  return static_cast<uint16_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
}

std::optional<uint32_t> ReadTag(const rfbclient::ClientFramebuffer& framebuffer,
                                const PixelFormat& format) {
  if (framebuffer.Width() < scene::kTagPixels || framebuffer.Height() < 1) return std::nullopt;
  uint32_t tag = 0;
  for (int i = 0; i < scene::kTagPixels; ++i) {
    const uint16_t p = Reduce565(framebuffer.At(i, 0), format);
    if (p == scene::kTagOne) {
      tag |= uint32_t{1} << i;
    } else if (p != scene::kTagZero) {
      return std::nullopt;
    }
  }
  return scene::FrameOfTag(tag);
}

// Whether the update's rectangles hold every pixel of the tag: an update of
// changed tiles that leaves the top row alone says nothing of the frame.
bool BringsTag(const rfbclient::UpdateInfo& info) {
  for (int x = 0; x < scene::kTagPixels; ++x) {
    const bool covered = std::any_of(info.rects.begin(), info.rects.end(), [x](const auto& r) {
      return r.y == 0 && r.height > 0 && x >= r.x && x < r.x + r.width;
    });
    if (!covered) return false;
  }
  return true;
}

// FramebufferUpdateRequest, incremental, for the whole screen.
bool SendIncrementalRequest(int fd, int width, int height) {
  const uint8_t message[] = {3, 1, 0, 0, 0, 0,
                             static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                             static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)};
  return ::send(fd, message, sizeof message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof message);
}

bool Matches(const rfbclient::ClientFramebuffer& framebuffer, const PixelFormat& format,
             std::span<const uint16_t> expected) {
  const auto pixels = framebuffer.Pixels();
  if (pixels.size() != expected.size()) return false;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (Reduce565(pixels[i], format) != expected[i]) return false;
  }
  return true;
}
}  // namespace

int64_t MonotonicNanoseconds() { return scene::MonotonicNanoseconds(); }

void RunViewer(const ViewerSetup& setup, const Window& window, ViewerStats& stats) {
  BufferedSocket socket(setup.fd, window);
  rfbclient::ClientFramebuffer framebuffer(setup.width, setup.height);
  std::vector<uint16_t> expected(static_cast<size_t>(setup.width) * setup.height);
  rfbclient::UpdateInfo info;
  std::optional<uint32_t> lastFrame;
  long inWindow = 0;
  const bool exact = setup.format.bitsPerPixel == 16 || setup.format.bitsPerPixel == 32;
  while (MonotonicNanoseconds() < window.end.load()) {
    if (!socket.WaitForByte()) break;
    info.rects.clear();
    std::string error;
    if (!rfbclient::DecodeFramebufferUpdate(socket, setup.format, framebuffer, info, error)) {
      // The window closing in the middle of an update is no fault.
      if (socket.Error().empty() && MonotonicNanoseconds() >= window.end.load()) return;
      stats.error = socket.Error().empty() ? error : socket.Error();
      return;
    }
    const int64_t arrived = MonotonicNanoseconds();
    if (setup.requests && !SendIncrementalRequest(setup.fd, setup.width, setup.height)) {
      stats.error = "send failed";
      return;
    }
    const long bytes = socket.TakeConsumed();
    const bool counted = arrived >= window.start.load() && arrived < window.end.load();
    const bool full = std::any_of(info.rects.begin(), info.rects.end(), [&](const auto& r) {
      return r.x == 0 && r.y == 0 && r.width == setup.width && r.height == setup.height;
    });
    if (!info.rects.empty()) stats.encoding = info.rects.back().encoding;
    const bool tagged = setup.picture && exact && BringsTag(info);
    std::optional<uint32_t> frame;
    if (tagged) frame = ReadTag(framebuffer, setup.format);
    if (counted) {
      ++stats.updates;
      if (!full) ++stats.partial;
      stats.rectangles += static_cast<long>(info.rects.size());
      stats.bytes += bytes;
      if (tagged && !frame) ++stats.untagged;
    }
    if (!frame) continue;
    if (counted) {
      if (lastFrame && *frame > *lastFrame) stats.skipped += *frame - *lastFrame - 1;
      stats.arrivals.push_back({*frame, arrived});
      if (inWindow++ % setup.checkEvery == 0) {
        scene::ComposeFrame(*setup.picture, *frame, setup.height, true, expected);
        ++stats.checked;
        if (!Matches(framebuffer, setup.format, expected)) ++stats.mismatched;
      }
    }
    lastFrame = frame;
  }
  if (!socket.Error().empty()) stats.error = socket.Error();
}

}  // namespace quillora::load
