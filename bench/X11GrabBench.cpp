// DirectDrawFrameBuffer (the MIT-SHM surface) and DevCpyFrameBuffer (XGetImage
// into the 24-bit bitmap) grabbing a desktop picture from a private Xvfb, the
// screen unchanged and with one pixel changed before each grab. The change is
// drawn with the clock stopped; the grab then has to compare the whole frame.
#include "X11GrabBench.h"

#include <map>
#include <memory>
#include <vector>

#include "BenchFrames.h"
#include "capture/DevCpyFrameBuffer.h"
#include "capture/DirectDrawFrameBuffer.h"
#include "platform/display/X11Device.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <X11/Xutil.h>

#include "Xvfb.h"

namespace quillora::bench {

namespace {

using test::Xvfb;
using test::XvfbOptions;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// One server per depth, started by the first row that needs it and ended
// with the process.
Xvfb* ServerOfDepth(int depth, std::string& error) {
  static std::map<int, std::unique_ptr<Xvfb>> servers;
  std::unique_ptr<Xvfb>& server = servers[depth];
  if (!server) server = Xvfb::Start(XvfbOptions{kWidth, kHeight, depth, true}, error);
  return server.get();
}

// The desktop scene on the root window, in the visual's own pixels.
void PaintDesktop(test::XClient& client) {
  Display* d = client.Dpy();
  const int screen = DefaultScreen(d);
  const int depth = DefaultDepth(d, screen);
  const std::vector<uint16_t> frame = MakeFrame(Scene::kDesktop, kWidth, kHeight);
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(depth), ZPixmap,
                               0, nullptr, kWidth, kHeight, 32, 0);
  std::vector<char> data(static_cast<size_t>(image->bytes_per_line) * kHeight);
  image->data = data.data();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint16_t p = frame[static_cast<size_t>(y) * kWidth + x];
      const test::Rgb colour{static_cast<uint8_t>((p >> 11) << 3),
                             static_cast<uint8_t>(((p >> 5) & 0x3F) << 2),
                             static_cast<uint8_t>((p & 0x1F) << 3)};
      XPutPixel(image, x, y, client.PixelOf(colour));
    }
  }
  GC gc = XCreateGC(d, RootWindow(d, screen), 0, nullptr);
  XPutImage(d, RootWindow(d, screen), gc, image, 0, 0, 0, 0, kWidth, kHeight);
  XFreeGC(d, gc);
  image->data = nullptr;  // ours, not Xlib's to free
  XDestroyImage(image);
  XSync(d, False);
}

template <typename Source>
void GrabX11(benchmark::State& state, int depth, bool changing) {
  std::string error;
  Xvfb* server = ServerOfDepth(depth, error);
  if (server == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  test::XClient client(server->Name());
  std::shared_ptr<platform::DisplayDevice> device = platform::OpenX11Device(server->Name(), error);
  if (!client.Open() || !device) {
    state.SkipWithError(("X display did not open: " + error).c_str());
    return;
  }
  PaintDesktop(client);
  platform::SetCurrentDisplay(device);
  {
    Source source;
    const uint16_t* frame = nullptr;
    if (!source.Init(nullptr)) {
      state.SkipWithError("the source did not initialise");
    } else {
      source.Grab(&frame);
      const test::Box corner{kWidth - 1, kHeight - 1, 1, 1, {0, 0, 0}};
      int flips = 0;
      for (auto _ : state) {
        if (changing) {
          state.PauseTiming();
          test::Box box = corner;
          box.colour = ++flips % 2 ? test::Rgb{0xFF, 0xFF, 0xFF} : test::Rgb{0, 0, 0};
          client.Fill(box);
          XSync(client.Dpy(), False);
          state.ResumeTiming();
        }
        if (source.Grab(&frame) != changing) {
          state.SkipWithError("grab reported the wrong change");
          break;
        }
        benchmark::DoNotOptimize(frame);
      }
    }
  }
  platform::SetCurrentDisplay(nullptr);
  state.counters["pixels"] = static_cast<double>(kWidth) * kHeight;
  state.counters["bytes"] = static_cast<double>(kWidth) * kHeight * 2;
}

}  // namespace

void RegisterX11Grabs(const AddBenchmark& add) {
  if (!Xvfb::Installed()) return;
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  for (const int depth : {24, 16}) {
    const std::string frame = "/x11-depth" + std::to_string(depth) + "/" + size;
    for (const bool changing : {false, true}) {
      const std::string change = changing ? "Changed" : "Unchanged";
      add("GrabX11DirectDraw" + change + frame, [depth, changing](benchmark::State& s) {
        GrabX11<DirectDrawFrameBuffer>(s, depth, changing);
      });
      add("GrabX11DevCpy" + change + frame, [depth, changing](benchmark::State& s) {
        GrabX11<DevCpyFrameBuffer>(s, depth, changing);
      });
    }
  }
}

}  // namespace quillora::bench
