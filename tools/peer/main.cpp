// quillora-peer: the peer of load runs, a small server built on Debian's
// libvncserver that shows the scene the harness scrolls, on the same
// schedule, with the same tags and the same times file, so that quillora-load
// checks and times its frames as it does the harness's. One thread: frames
// are written between libvncserver's event passes, so no update reads a frame
// half written, and a new frame is offered at once (no deferral), as soon as a
// viewer has asked for it.
//
//   quillora-peer --port P --scroll FILE.ppm [--scroll-ms N] [--tag] [--times FILE]
//                 [--height H]
//
// Listens on 127.0.0.1:P, prints "port P" once it does and runs until SIGTERM
// or SIGINT. The screen is as wide as the picture and --height (320) rows
// high, 16 bits a pixel in 5-6-5, as the device's; libvncserver translates to
// each viewer's format and encodes as the viewer asks (Raw, Hextile, ...).
#include <arpa/inet.h>
#include <rfb/rfb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Scene.h"

namespace {

constexpr int kDefaultHeight = 320;
constexpr long kDefaultScrollMs = 300;
// The longest one event pass waits, so that a signal is seen in time even
// when select is restarted.
constexpr int64_t kLongestPassNs = 100'000'000;

volatile std::sig_atomic_t gStop = 0;

struct Options {
  int port = 0;
  std::string scroll;
  long scrollMs = kDefaultScrollMs;
  bool tag = false;
  std::string times;
  int height = kDefaultHeight;
};

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--tag") {
      options.tag = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (flag == "--port") options.port = std::atoi(value);
    else if (flag == "--scroll") options.scroll = value;
    else if (flag == "--scroll-ms") options.scrollMs = std::max(1L, std::atol(value));
    else if (flag == "--times") options.times = value;
    else if (flag == "--height") options.height = std::clamp(std::atoi(value), 1, 8192);
    else return false;
  }
  return options.port > 0 && options.port <= 65535 && !options.scroll.empty();
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct ScreenCloser {
  void operator()(rfbScreenInfoPtr screen) const {
    rfbShutdownServer(screen, TRUE);
    rfbScreenCleanup(screen);
  }
};

// The device's own format: 5-6-5 true colour, red in the top bits.
void UseDeviceFormat(rfbScreenInfoPtr screen) {
  rfbPixelFormat& format = screen->serverFormat;
  format.bitsPerPixel = 16;
  format.depth = 16;
  format.trueColour = TRUE;
  format.redMax = 31;
  format.greenMax = 63;
  format.blueMax = 31;
  format.redShift = 11;
  format.greenShift = 5;
  format.blueShift = 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: quillora-peer --port P --scroll FILE.ppm [--scroll-ms N] [--tag] "
                 "[--times FILE] [--height H]\n");
    return 2;
  }
  quillora::scene::Picture picture;
  std::string error;
  if (!quillora::scene::ReadPpm(options.scroll, picture, error)) {
    std::fprintf(stderr, "quillora-peer: %s\n", error.c_str());
    return 2;
  }
  std::unique_ptr<std::FILE, FileCloser> times;
  if (!options.times.empty()) {
    times.reset(std::fopen(options.times.c_str(), "w"));
    if (!times) {
      std::fprintf(stderr, "quillora-peer: cannot write %s\n", options.times.c_str());
      return 2;
    }
  }
  std::signal(SIGTERM, [](int) { gStop = 1; });
  std::signal(SIGINT, [](int) { gStop = 1; });
  std::signal(SIGPIPE, SIG_IGN);
  rfbLogEnable(0);

  const int width = picture.width;
  const int height = options.height;
  // libvncserver reads its own options from argv; it is given none.
  int noArgc = 1;
  char* noArgv[] = {argv[0], nullptr};
  // Before the screen, so that it outlives every use libvncserver makes of it.
  std::vector<uint16_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  std::unique_ptr<rfbScreenInfo, ScreenCloser> screen(
      rfbGetScreen(&noArgc, noArgv, width, height, 5, 3, 2));
  if (!screen) {
    std::fprintf(stderr, "quillora-peer: libvncserver cannot make a screen\n");
    return 1;
  }
  UseDeviceFormat(screen.get());
  screen->frameBuffer = reinterpret_cast<char*>(pixels.data());
  screen->desktopName = "Peer";
  screen->port = options.port;
  screen->ipv6port = 0;
  screen->listenInterface = htonl(INADDR_LOOPBACK);
  screen->alwaysShared = TRUE;
  screen->deferUpdateTime = 0;
  // libvncserver draws its default cursor into the picture of every viewer
  // that takes no cursor shape, over the tag at (0, 0): the device has none.
  screen->cursor = nullptr;
  rfbInitServer(screen.get());
  if (screen->listenSock < 0) {
    std::fprintf(stderr, "quillora-peer: cannot listen on port %d\n", options.port);
    return 1;
  }
  std::printf("port %d\n", options.port);
  std::fflush(stdout);

  // Frame k goes up k periods after the start, as the harness's scroller
  // shows it: a late frame is shown as soon as it can be, the next ones stay
  // on their ticks.
  const int64_t period = options.scrollMs * 1'000'000;
  const int64_t start = quillora::scene::MonotonicNanoseconds();
  uint32_t shown = 0;
  auto show = [&](uint32_t frame) {
    quillora::scene::ComposeFrame(picture, frame, height, options.tag, pixels);
    rfbMarkRectAsModified(screen.get(), 0, 0, width, height);
    if (times) quillora::scene::NoteFrameShown(times.get(), frame);
  };
  show(0);
  bool fresh = true;
  while (!gStop) {
    const int64_t now = quillora::scene::MonotonicNanoseconds();
    const int64_t next = start + period * (int64_t{shown} + 1);
    if (now >= next) {
      show(++shown);
      fresh = true;
      continue;
    }
    // Right after a frame the pass does not wait: its viewers' requests are
    // in already, and they get the frame at once.
    const int64_t wait = fresh ? 0 : std::min(next - now, kLongestPassNs);
    fresh = false;
    rfbProcessEvents(screen.get(), static_cast<long>(wait / 1000));
  }
  return 0;
}
