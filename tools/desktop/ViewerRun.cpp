/*
 * Takes the part of one viewer against a server and prints the run's figures as one line.
 * RunViewer does the handshake, then a Viewer owns all reading: Pump takes messages through the
 * CountingSocket until a time is reached, and each update read changes the picture, may add a
 * sighting of the square and asks for the next update. Figures for the window are differences
 * between counters read before and after the second Pump. Only after that are the desktop's
 * programs stopped, so that the picture can be compared with a still screen. The sightings are
 * matched last with the times the square wrote.
 */
#include "ViewerRun.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "Decoders.h"
#include "RfbClient.h"
#include "ServerProcess.h"

namespace quillora::desktop {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr std::chrono::milliseconds kHandshakeTimeout{10'000};
// The rest of a message once its first byte is in.
constexpr int64_t kMessageLimitNs = 10 * kNsPerSecond;
// Updates have settled when none came for this long after the desktop stopped.
constexpr int64_t kSettledAfterNs = 2 * kNsPerSecond;
// When this runs out Pump still returns true, but with settled unset: the comparison is made all
// the same and the line says settled=0.
constexpr int64_t kSettleLimitNs = 20 * kNsPerSecond;
constexpr size_t kReadBufferSize = 64 * 1024;
// A cut text longer than this is taken for a broken stream.
constexpr uint32_t kMaxCutText = 16u << 20;
// How far from its hot spot a pointer the server paints into its picture may reach.
constexpr int kPointerReach = 32;

// Server message types besides FramebufferUpdate (RFC 6143, 7.6).
constexpr uint8_t kSetColourMapEntries = 1;
constexpr uint8_t kBell = 2;
constexpr uint8_t kServerCutText = 3;
constexpr size_t kColourMapEntryBytes = 6;

// 32 bits a pixel, depth 24, little-endian, 8 bits a channel.
constexpr PixelFormat kViewerFormat{32, 24, 0, 1, 255, 255, 255, 16, 8, 0, {}};
// In order of preference. No cursor encoding is listed, which is why Compare has to reckon with a
// pointer painted into the picture.
constexpr std::array<int32_t, 2> kEncodings{rfbclient::kEncodingHextileNumber,
                                            rfbclient::kEncodingRawNumber};

// The clock the square stamps its fills with, so times from the two processes on one machine can
// be subtracted.
int64_t Now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * kNsPerSecond + now.tv_nsec;
}

// Rounds up: with 1.2 ms left it gives 2, where rounding down would end in polls of 0 ms that spin
// through the last millisecond. The cap of 1000 keeps the cast in range; a wait cut short does no
// harm, as Fill loops until its time.
int PollMs(int64_t untilNs) {
  const int64_t left = untilNs - Now();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<int64_t>((left + kNsPerMs - 1) / kNsPerMs, 1000));
}

// Reads the socket through a buffer (Hextile is decoded a few bytes at a
// time) and counts every byte received.
class CountingSocket final : public rfbclient::ByteSource {
 public:
  explicit CountingSocket(int fd) : descriptor(fd) {}

  // Copies what the buffer holds and refills it when empty, until `out` is full. On false some
  // bytes may already be consumed, so the stream has lost its place and can't be read further. An
  // empty Error() then means that the deadline passed.
  bool ReadExact(std::span<uint8_t> out) override {
    size_t got = 0;
    while (got < out.size()) {
      if (begin == end && !Fill(deadline)) return false;
      const size_t n = std::min(out.size() - got, end - begin);
      std::copy_n(buffer.data() + begin, n, out.data() + got);
      begin += n;
      got += n;
    }
    return true;
  }

  // True when a byte is waiting by `until`.
  bool WaitForByte(int64_t until) { return begin < end || Fill(until); }
  // The time by which a message begun must be read whole.
  void SetDeadline(int64_t time) { deadline = time; }
  long Received() const { return received; }
  const std::string& Error() const { return error; }

 private:
  // Call only with the buffer used up, since it writes from the start again. It tries recv before
  // looking at the clock, so bytes already waiting are taken even when `until` has passed.
  // MSG_DONTWAIT leaves all waiting to poll, which is bounded by `until`.
  bool Fill(int64_t until) {
    for (;;) {
      const ssize_t n = ::recv(descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        begin = 0;
        end = static_cast<size_t>(n);
        received += n;
        return true;
      }
      if (n == 0) return Fail("closed by the server");
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fail("recv failed");
      // A timeout leaves `error` empty; that is how callers tell it from a broken connection.
      if (Now() >= until) return false;
      pollfd pfd{descriptor, POLLIN, 0};
      ::poll(&pfd, 1, PollMs(until));
    }
  }
  bool Fail(const char* what) {
    error = what;
    return false;
  }

  int descriptor;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kReadBufferSize);
  // Unread bytes are [begin, end) of the buffer; equal values mean it is empty.
  size_t begin = 0;
  size_t end = 0;
  // Counted as bytes leave the socket, not as they are decoded, so it can include part of a
  // message not read yet.
  long received = 0;
  int64_t deadline = 0;
  std::string error;
};

// Stops the given processes and continues them when it goes, whatever way
// the check ends.
class Stopped {
 public:
  // The pids must be positive, as kill takes 0 and negative numbers for process groups; ParsePids
  // in main.cpp keeps only positive ones.
  explicit Stopped(const std::vector<pid_t>& pids) : processes(pids) {
    for (const pid_t pid : processes) ::kill(pid, SIGSTOP);
  }
  ~Stopped() {
    for (const pid_t pid : processes) ::kill(pid, SIGCONT);
  }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;

 private:
  std::vector<pid_t> processes;
};

// A pixel of the viewer's picture as 0xRRGGBB.
Colour ToColour(uint32_t pixel) {
  const rfbclient::Rgb8 c = rfbclient::PixelToRgb8(pixel, kViewerFormat);
  return Colour{c.r} << 16 | Colour{c.g} << 8 | c.b;
}

struct Counters {
  long updates = 0;
  long rects = 0;
};

class Viewer {
 public:
  // The handshake must be done: the picture takes its size from ServerInit. From here on the
  // socket must have no other reader, because CountingSocket reads ahead into its own buffer.
  // Client and options are held by reference and must outlive the viewer.
  Viewer(rfbclient::RfbClient& connected, const RunOptions& settings)
      : client(connected), options(settings), socket(connected.Fd()) {
    const auto& init = client.ServerInit();
    picture.Reset(init.width, init.height);
  }

  // Reads messages until `until`, or until nothing came for `quiet` ns when
  // that is given; false on a broken stream, with Error() saying why.
  bool Pump(int64_t until, std::optional<int64_t> quiet = std::nullopt) {
    int64_t last = Now();
    for (;;) {
      const int64_t now = Now();
      if (now >= until) return true;
      // Wakes at the earlier of the two limits. As `now` is below `until` here, reaching `wait`
      // can only mean that the quiet time has passed.
      const int64_t wait = quiet ? std::min(until, last + *quiet) : until;
      if (quiet && now >= wait) {
        settled = true;
        return true;
      }
      if (!socket.WaitForByte(wait)) {
        if (!socket.Error().empty()) return Fail(socket.Error());
        // Nothing came in time, which is no error: the checks at the top of the loop decide
        // whether to stop.
        continue;
      }
      if (!ReadMessage()) return false;
      // Taken after the whole message, so a slow one doesn't count as silence. A message begun
      // before `until` is finished, and Pump may therefore return later than asked.
      last = Now();
    }
  }

  const rfbclient::ClientFramebuffer& Picture() const { return picture; }
  std::span<const Sighting> Sightings() const { return sightings; }
  long Received() const { return socket.Received(); }
  const Counters& Count() const { return counters; }
  bool Settled() const { return settled; }
  const std::string& Error() const { return error; }

 private:
  bool ReadMessage() {
    socket.SetDeadline(Now() + kMessageLimitNs);
    uint8_t type = 0;
    if (!socket.ReadExact({&type, 1})) return Fail(SocketError(), "a message type");
    switch (type) {
      case rfbclient::kServerMsgFramebufferUpdate: return ReadUpdate();
      case kSetColourMapEntries: {
        std::array<uint8_t, 5> head{};  // padding, first colour, count
        if (!socket.ReadExact(head)) return Fail(SocketError(), "SetColourMapEntries");
        // The viewer uses true colour and has no need of the map, but its bytes must be read past
        // to reach the next message. A count of 256 skips 256 * 6 = 1536 bytes.
        return Skip((size_t{head[3]} << 8 | head[4]) * kColourMapEntryBytes);
      }
      case kBell: return true;
      case kServerCutText: {
        std::array<uint8_t, 7> head{};  // padding, length
        if (!socket.ReadExact(head)) return Fail(SocketError(), "ServerCutText");
        const uint32_t length = uint32_t{head[3]} << 24 | uint32_t{head[4]} << 16 |
                                uint32_t{head[5]} << 8 | head[6];
        // Checked before Skip, which allocates a buffer of the full length.
        if (length > kMaxCutText) return Fail("a cut text of " + std::to_string(length) + " bytes");
        return Skip(length);
      }
      // The length of an unknown message can't be known, so the start of the next one can't be
      // found.
      default: return Fail("server message type " + std::to_string(type));
    }
  }

  bool ReadUpdate() {
    rfbclient::UpdateInfo info;
    std::string decodeError;
    if (!rfbclient::DecodeFramebufferUpdateBody(socket, kViewerFormat, picture, info,
                                                decodeError)) {
      return Fail(socket.Error().empty() ? decodeError : socket.Error(), "an update");
    }
    // Taken before the request is sent and the square examined, so that neither adds to the delay
    // measured.
    const int64_t arrived = Now();
    // Each update read is answered by one request. Without it a server that waits for requests
    // would send nothing more.
    if (!client.SendFullUpdateRequest(true)) return Fail(client.LastError());
    ++counters.updates;
    counters.rects += static_cast<long>(info.rects.size());
    const std::optional<Colour> colour = SquareColour();
    // A square of mixed colours, caught half updated, gives no colour: it adds no sighting and
    // leaves `shown` as it was. The first colour seen counts as a sighting too, since `shown`
    // starts empty.
    if (colour && colour != shown) sightings.push_back({arrived, *colour});
    if (colour) shown = colour;
    return true;
  }

  std::optional<Colour> SquareColour() const {
    std::vector<Colour> region;
    const int size = options.squareSize;
    // With the square partly outside the picture there are never sightings, and so no delays.
    if (!picture.Contains(options.squareX, options.squareY, size, size)) return std::nullopt;
    region.reserve(static_cast<size_t>(size) * size);
    for (int y = options.squareY; y < options.squareY + size; ++y) {
      for (int x = options.squareX; x < options.squareX + size; ++x) {
        region.push_back(ToColour(picture.At(x, y)));
      }
    }
    return UniformColour(region);
  }

  bool Skip(size_t bytes) {
    std::vector<uint8_t> sink(bytes);
    return socket.ReadExact(sink) || Fail(SocketError(), "a message's data");
  }

  std::string SocketError() const {
    return socket.Error().empty() ? "no byte for 10 s" : socket.Error();
  }

  bool Fail(const std::string& what, const char* reading = nullptr) {
    error = reading ? what + " while reading " + reading : what;
    return false;
  }

  rfbclient::RfbClient& client;
  const RunOptions& options;
  CountingSocket socket;
  rfbclient::ClientFramebuffer picture;
  std::vector<Sighting> sightings;
  std::optional<Colour> shown;
  Counters counters;
  bool settled = false;
  std::string error;
};

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// One channel of an X pixel, widened or cut to 8 bits.
Colour Channel(unsigned long pixel, unsigned long mask) {
  // Without this, countr_zero would give the full width of the type, and shifting by that much is
  // undefined.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const auto value = static_cast<Colour>((pixel & mask) >> shift);
  // Full red on a 5-6-5 screen has mask 0xf800: shift 11, 5 bits, value 31, and 31 << 3 = 248. The
  // low bits stay 0, so only the top bits carry meaning. A 10-bit 1023 is cut to 1023 >> 2 = 255.
  return bits >= 8 ? value >> (bits - 8) : value << (8 - bits);
}

// Pixels lie row by row, so (x, y) is at y * width + x.
struct Screen {
  std::vector<Colour> pixels;
  int width = 0;
  int height = 0;
  int pointerX = -1;
  int pointerY = -1;
};

// The X screen as it is now, and where its pointer is.
std::optional<Screen> GrabScreen(std::string& error) {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    error = "cannot open the display for the check";
    return std::nullopt;
  }
  Display* dpy = display.get();
  const int number = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, number);
  Screen screen;
  screen.width = DisplayWidth(dpy, number);
  screen.height = DisplayHeight(dpy, number);
  std::unique_ptr<XImage, ImageDestroyer> image(
      XGetImage(dpy, root, 0, 0, static_cast<unsigned>(screen.width),
                static_cast<unsigned>(screen.height), AllPlanes, ZPixmap));
  if (!image) {
    error = "XGetImage failed";
    return std::nullopt;
  }
  const Visual* visual = DefaultVisual(dpy, number);
  screen.pixels.reserve(static_cast<size_t>(screen.width) * screen.height);
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      const unsigned long pixel = XGetPixel(image.get(), x, y);
      screen.pixels.push_back(Channel(pixel, visual->red_mask) << 16 |
                              Channel(pixel, visual->green_mask) << 8 |
                              Channel(pixel, visual->blue_mask));
    }
  }
  Window rootReturn = 0, child = 0;
  int winX = 0, winY = 0;
  unsigned int mask = 0;
  XQueryPointer(dpy, root, &rootReturn, &child, &screen.pointerX, &screen.pointerY, &winX, &winY,
                &mask);
  return screen;
}

struct CheckResult {
  long differing = -1;
  bool pointerOnly = false;
};

// Counts the differences, then copies the screen's pixels over the viewer's around the pointer and
// counts again: 0 the second time means that all of them lay there. `differing` keeps the first
// count. With the pointer at (100, 5) the block is x 68 to 131 and y 0 to 36.
CheckResult Compare(const rfbclient::ClientFramebuffer& picture, const Screen& screen,
                    ChannelBits bits) {
  std::vector<Colour> viewer;
  viewer.reserve(picture.Pixels().size());
  for (const uint32_t pixel : picture.Pixels()) viewer.push_back(ToColour(pixel));
  CheckResult result;
  result.differing = CountDiffering(viewer, screen.pixels, bits);
  // The block below uses one index for both pictures, which holds only when their sizes are equal.
  if (result.differing == 0 || picture.Width() != screen.width ||
      picture.Height() != screen.height) {
    return result;
  }
  // A peer paints the pointer into its picture for a viewer that takes no
  // pointer shapes; the X server's image never holds it.
  for (int y = std::max(0, screen.pointerY - kPointerReach);
       y < std::min(screen.height, screen.pointerY + kPointerReach); ++y) {
    for (int x = std::max(0, screen.pointerX - kPointerReach);
         x < std::min(screen.width, screen.pointerX + kPointerReach); ++x) {
      const size_t i = static_cast<size_t>(y) * screen.width + x;
      viewer[i] = screen.pixels[i];
    }
  }
  result.pointerOnly = CountDiffering(viewer, screen.pixels, bits) == 0;
  return result;
}

// A file that can't be read gives empty text and so no toggles, not an error.
std::vector<Toggle> ReadToggles(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return ParseToggles(text.str());
}

std::optional<double> CpuSeconds(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto sample = load::SampleProcess(pid);
  if (!sample) return std::nullopt;
  return sample->cpuSeconds;
}

// Errors go to standard output, where the figures would be, so whoever collects the lines gets one
// either way.
int Report(const std::string& error) {
  std::printf("error=%s\n", error.c_str());
  return 1;
}

}  // namespace

int RunViewer(const RunOptions& options) {
  rfbclient::RfbClient client(kHandshakeTimeout);
  // The order matters, and the first failure ends the chain. The last call asks for the whole
  // screen; later requests are sent only in answer to an update, so this one sets the exchange
  // going.
  if (!client.Connect(options.port) || !client.Handshake("", rfbclient::kVersion33) ||
      !client.SendSetPixelFormat(kViewerFormat) || !client.SendSetEncodings(kEncodings) ||
      !client.SendFullUpdateRequest(false)) {
    return Report("handshake: " + client.LastError());
  }
  Viewer viewer(client, options);
  const int64_t start = Now() + options.warmupSeconds * kNsPerSecond;
  const int64_t end = start + options.seconds * kNsPerSecond;
  if (!viewer.Pump(start)) return Report(viewer.Error());
  const auto cpuBefore = CpuSeconds(options.serverPid);
  const long bytesBefore = viewer.Received();
  const Counters countBefore = viewer.Count();
  // The clock is read again because Pump can overrun its limit while finishing a message; the
  // rates divide by the time that really passed.
  const int64_t opened = Now();
  if (!viewer.Pump(end)) return Report(viewer.Error());
  const int64_t closed = Now();
  const auto cpuAfter = CpuSeconds(options.serverPid);
  const Counters countAfter = viewer.Count();
  const long bytes = viewer.Received() - bytesBefore;
  const double seconds = static_cast<double>(closed - opened) / kNsPerSecond;

  CheckResult check;
  if (options.check) {
    // Lives to the end of this block, so the programs stay stopped through settling, grabbing and
    // comparing, and go on again at the early returns too.
    const Stopped still(options.stop);
    if (!viewer.Pump(Now() + kSettleLimitNs, kSettledAfterNs)) return Report(viewer.Error());
    std::string error;
    const auto screen = GrabScreen(error);
    if (!screen) return Report(error);
    check = Compare(viewer.Picture(), *screen, options.bits);
  }

  // Sightings made while settling come after `end` and fall outside the window.
  const Delays delays = MatchSightings(ReadToggles(options.times), viewer.Sightings(), start, end);
  std::vector<double> sorted = delays.ms;
  std::sort(sorted.begin(), sorted.end());
  // 1.5 s of processor time over 30 s gives 5 % of a core; -1 means that a sample was missing.
  const double cpu = cpuBefore && cpuAfter ? 100.0 * (*cpuAfter - *cpuBefore) / seconds : -1;
  // Without delays both percentiles print as 0, and delays=0 tells that from a real figure. With
  // the check off, differing stays -1 and settled prints as 1, the same as Row's defaults.
  std::printf(
      "cpu=%.3f bytes_per_s=%.0f median_ms=%.2f p90_ms=%.2f delays=%zu missed=%d unmatched=%d "
      "updates=%ld rects=%ld differing=%ld pointer_only=%d settled=%d\n",
      cpu, static_cast<double>(bytes) / seconds, Percentile(sorted, 0.5), Percentile(sorted, 0.9),
      sorted.size(), delays.missed, delays.unmatched, countAfter.updates - countBefore.updates,
      countAfter.rects - countBefore.rects, check.differing, check.pointerOnly ? 1 : 0,
      options.check ? (viewer.Settled() ? 1 : 0) : 1);
  return 0;
}

}  // namespace quillora::desktop
