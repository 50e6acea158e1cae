/*
 * Brings up a private X server with the device and a separate client connected to it, and opens a
 * window through that client to collect events. Input sent by the device comes back over the
 * client's own connection, so tests wait for it with WaitFor. The picture built here serves as
 * known screen content.
 */
#include "X11TestSupport.h"

#include <thread>

namespace quillora::test {

// A failed ASSERT only returns from this function and leaves the later members of setup null, so a
// caller checks HasFatalFailure before using them.
void StartX11(const XvfbOptions& options, X11Setup& setup) {
  std::string error;
  setup.server = Xvfb::Start(options, error);
  ASSERT_NE(setup.server, nullptr) << error;
  auto device = platform::OpenX11Device(setup.server->Name(), error);
  ASSERT_NE(device, nullptr) << error;
  setup.device = std::dynamic_pointer_cast<platform::X11Device>(device);
  ASSERT_NE(setup.device, nullptr);
  setup.client = std::make_unique<XClient>(setup.server->Name());
  ASSERT_TRUE(setup.client->Open());
}

TestWindow::TestWindow(XClient& owner) : client(owner) {
  Display* d = client.Dpy();
  const int screen = DefaultScreen(d);
  window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0,
                               static_cast<unsigned>(DisplayWidth(d, screen)),
                               static_cast<unsigned>(DisplayHeight(d, screen)), 0, 0, 0);
  XSelectInput(d, window,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | StructureNotifyMask);
  XMapWindow(d, window);
  // Focusing a window that is not yet viewable is a BadMatch error, so the map is awaited first.
  // The XSync below has the server handle the focus request before the constructor returns.
  mapped = WaitFor([](const XEvent& e) { return e.type == MapNotify; });
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XSync(d, False);
}

TestWindow::~TestWindow() {
  XDestroyWindow(client.Dpy(), window);
  XSync(client.Dpy(), False);
}

// Events recorded by earlier calls are not examined again. On success the match is events.back(),
// and later events stay queued for the next call.
bool TestWindow::WaitFor(const std::function<bool(const XEvent&)>& wanted,
                         std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (XPending(client.Dpy()) > 0) {
      XEvent event;
      XNextEvent(client.Dpy(), &event);
      events.push_back(event);
      if (wanted(event)) return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Picture TestPicture(int width, int height, int variant) {
  // Each channel value repeats its top bits below them (0x84 is 10000 100),
  // so that widening 5 or 6 bits back to 8 gives the value itself.
  const Rgb kColours[] = {{0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0x00, 0x00, 0xFF},
                          {0xFF, 0xFF, 0xFF}, {0x84, 0x41, 0x29}, {0x42, 0xC3, 0xC6}};
  // Variant 1 starts at green and wraps round to red for the sixth box.
  const auto colour = [&](int i) { return kColours[(i + variant) % std::size(kColours)]; };
  Picture picture{{0x00, 0x00, 0x00}, {}};
  picture.boxes = {
      {0, 0, width / 3, height / 4, colour(0)},
      {width / 4, height / 5, width / 2, height / 3, colour(1)},
      {width - 7, height - 5, 7, 5, colour(2)},  // the bottom-right corner
      {1, height / 2, width - 2, 1, colour(3)},   // a one-pixel line
      {width / 2 + variant, height / 2 + 3, 13, 11, colour(4)},
      {width / 6, height - height / 4, width / 5, height / 6, colour(5)},
  };
  return picture;
}

}  // namespace quillora::test
