// quillora-square: a 16 x 16 window on the X display that DISPLAY names,
// filled with the next colour of a short cycle once a period, so that a
// viewer can time the way of a change to it. After each fill has reached the
// X server it writes "TIME COLOUR" to the times file: CLOCK_MONOTONIC in
// nanoseconds and the colour as 0xRRGGBB in hexadecimal.
//
//   quillora-square --times FILE [--x X] [--y Y] [--size N] [--period-ms MS]
//
// Runs until a signal ends it. After a stop (SIGSTOP) it goes on from the
// time it is continued instead of catching up with the fills it missed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kNsPerMs = 1'000'000;

// Channels of 0 or 255 only: they come through a 5-6-5 capture unchanged,
// and the cycle is longer than any delay the viewer can still match.
constexpr std::array<uint32_t, 4> kCycle{0xff0000, 0x00ff00, 0x0000ff, 0xffffff};

struct Options {
  int x = 1600;
  int y = 160;
  int size = 16;
  int periodMs = 1000;
  std::string times;
};

int64_t Now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * kNsPerSecond + now.tv_nsec;
}

void SleepUntil(int64_t time) {
  const timespec until{static_cast<time_t>(time / kNsPerSecond),
                       static_cast<long>(time % kNsPerSecond)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
  }
}

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--x") options.x = std::atoi(value);
    else if (flag == "--y") options.y = std::atoi(value);
    else if (flag == "--size") options.size = std::atoi(value);
    else if (flag == "--period-ms") options.periodMs = std::atoi(value);
    else if (flag == "--times") options.times = value;
    else return false;
  }
  return argc % 2 == 1 && !options.times.empty() && options.size > 0 && options.periodMs > 0;
}

// A 24-bit colour as a pixel of the screen's default visual.
unsigned long PixelOf(Display* display, uint32_t colour) {
  XColor x{};
  constexpr int kWiden = 0x101;  // 8 bits to the 16 of XColor
  x.red = static_cast<unsigned short>(((colour >> 16) & 0xff) * kWiden);
  x.green = static_cast<unsigned short>(((colour >> 8) & 0xff) * kWiden);
  x.blue = static_cast<unsigned short>((colour & 0xff) * kWiden);
  XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &x);
  return x.pixel;
}

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: quillora-square --times FILE [--x X] [--y Y] [--size N] "
                 "[--period-ms MS]\n");
    return 2;
  }
  std::unique_ptr<FILE, FileCloser> times(std::fopen(options.times.c_str(), "w"));
  if (!times) {
    std::fprintf(stderr, "quillora-square: cannot write %s\n", options.times.c_str());
    return 1;
  }
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "quillora-square: cannot open the display\n");
    return 1;
  }
  Display* dpy = display.get();
  // Override-redirect: placed where asked, with or without a window manager.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window window = XCreateWindow(
      dpy, DefaultRootWindow(dpy), options.x, options.y, static_cast<unsigned>(options.size),
      static_cast<unsigned>(options.size), 0, CopyFromParent, InputOutput, CopyFromParent,
      CWOverrideRedirect, &attributes);
  XSelectInput(dpy, window, ExposureMask);
  XMapRaised(dpy, window);
  const GC gc = XCreateGC(dpy, window, 0, nullptr);

  std::array<unsigned long, kCycle.size()> pixels{};
  for (size_t i = 0; i < kCycle.size(); ++i) pixels[i] = PixelOf(dpy, kCycle[i]);
  const auto fill = [&](size_t index) {
    XSetForeground(dpy, gc, pixels[index]);
    XFillRectangle(dpy, window, gc, 0, 0, static_cast<unsigned>(options.size),
                   static_cast<unsigned>(options.size));
    // The round trip: the fill is on the screen when this returns.
    XSync(dpy, False);
  };

  const int64_t period = options.periodMs * kNsPerMs;
  int64_t next = Now();
  for (size_t index = 0;; index = (index + 1) % kCycle.size()) {
    fill(index);
    std::fprintf(times.get(), "%lld %06x\n", static_cast<long long>(Now()),
                 static_cast<unsigned>(kCycle[index]));
    std::fflush(times.get());
    next += period;
    const int64_t now = Now();
    if (next <= now) next = now + period;  // stopped for a while: no burst of fills
    SleepUntil(next);
    // Exposures repaint the colour shown; they are no change to time.
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == Expose) {
        XSetForeground(dpy, gc, pixels[index]);
        XFillRectangle(dpy, window, gc, 0, 0, static_cast<unsigned>(options.size),
                       static_cast<unsigned>(options.size));
        XSync(dpy, False);
      }
    }
  }
}
