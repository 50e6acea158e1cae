// The X11 device's change watch. DAMAGE reports drawing on the root window
// (every window's, since they all draw into the root's area) as events on
// the connection that asked for them. The watch has a connection of its own,
// so that waiting for those events never holds the device's connection,
// whose calls all go under one lock, and a thread of its own that waits on
// the connection's descriptor and on a wake-up descriptor for its end.
//
// DamageReportNonEmpty sends one event when the damaged region turns from
// empty to not empty; the watch empties it again (XDamageSubtract) before
// each notice and waits until the X server has done so. Drawing done before
// that is on the screen when the notice goes out, and drawing done after it
// brings the next event. (With the subtract merely sent, another client's
// drawing could land in the region between the notice and the subtract,
// and go unreported.)
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/display/X11State.h"
#include "platform/kernel/DebugOutput.h"
#include "platform/thread/Thread.h"

namespace platform {

namespace {

// Called by Xlib in place of exit() once the watch's connection has broken.
void OnWatchLost(Display* /*display*/, void* watched) {
  static_cast<X11WatchConnection*>(watched)->gone = true;
}

class X11Watch final : public ChangeWatch {
 public:
  explicit X11Watch(ChangeNotice toTell) : notice(std::move(toTell)) {}
  ~X11Watch() override;
  X11Watch(const X11Watch&) = delete;
  X11Watch& operator=(const X11Watch&) = delete;

  X11WatchFailure Open(const std::string& name);

 private:
  int Run();
  // Reads what has come; true when damage was reported (and then emptied).
  bool TakeDamage();
  // Waits for the X server or the wake-up; false when the watch is to end.
  bool Wait();

  ChangeNotice notice;
  X11WatchConnection connection;
  int damageEvent = 0;  // the extension's first event code
  Damage damage = 0;
  int wake = -1;  // an eventfd: readable once the watch is to end
  std::atomic<bool> stopping{false};
  Thread thread;
  bool registered = false;
};

X11WatchFailure X11Watch::Open(const std::string& name) {
  wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return X11WatchFailure::kNoThread;
  InstallX11Handlers();
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return X11WatchFailure::kNoConnection;
  connection.display = display;
  RegisterWatchConnection(&connection);
  registered = true;
  XSetIOErrorExitHandler(display, OnWatchLost, &connection);

  int errorBase = 0;
  if (!XDamageQueryExtension(display, &damageEvent, &errorBase)) {
    return connection.gone ? X11WatchFailure::kNoConnection : X11WatchFailure::kNoDamage;
  }
  // The protocol wants the version asked before any other request.
  int major = 1, minor = 1;
  if (!XDamageQueryVersion(display, &major, &minor)) return X11WatchFailure::kNoDamage;
  damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  XSync(display, False);
  if (connection.gone) return X11WatchFailure::kNoConnection;
  if (connection.xError != 0) return X11WatchFailure::kNoDamage;
  // Xlib's stack use is small; a viewer thread's size is plenty.
  if (!thread.Create([this] { return Run(); }, kViewerStackSize)) return X11WatchFailure::kNoThread;
  return X11WatchFailure::kNone;
}

X11Watch::~X11Watch() {
  if (thread.Joinable()) {
    stopping = true;
    const uint64_t one = 1;
    // An eventfd write of 8 bytes cannot fall short; it fails only when the
    // counter is full, and then the thread is awake anyway.
    (void)!write(wake, &one, sizeof one);
    thread.Join();
  }
  if (Display* display = connection.display) {
    if (!connection.gone) {
      if (damage != 0) XDamageDestroy(display, damage);
      XCloseDisplay(display);
    } else {
      AbandonConnection(display);
    }
  }
  if (registered) UnregisterWatchConnection(&connection);
  if (wake >= 0) close(wake);
}

int X11Watch::Run() {
  while (!stopping && !connection.gone) {
    if (TakeDamage()) {
      notice();
      continue;  // what came meanwhile may already be queued
    }
    if (connection.gone || !Wait()) break;
  }
  // A last notice when the X server has gone, so that whoever watches looks
  // now and finds the display gone.
  if (connection.gone && !stopping) notice();
  return 0;
}

bool X11Watch::TakeDamage() {
  Display* display = connection.display;
  bool damaged = false;
  // XPending flushes and reads what the descriptor holds without blocking.
  while (!connection.gone && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == damageEvent + XDamageNotify) damaged = true;
  }
  if (!damaged || connection.gone) return false;
  XDamageSubtract(display, damage, None, None);
  XSync(display, False);
  return !connection.gone;
}

bool X11Watch::Wait() {
  std::array<pollfd, 2> waits{{{ConnectionNumber(connection.display), POLLIN, 0},
                               {wake, POLLIN, 0}}};
  for (;;) {
    const int ready = poll(waits.data(), waits.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      NKDbgPrintfW(L"Watching an X display's changes ended: poll failed with error %d\n", errno);
      return false;
    }
    // A broken connection shows as readable too: the next read meets it.
    return waits[1].revents == 0;
  }
}

}  // namespace

std::unique_ptr<ChangeWatch> OpenX11Watch(const std::string& name, ChangeNotice notice,
                                          X11WatchFailure& failure) {
  auto watch = std::make_unique<X11Watch>(std::move(notice));
  failure = watch->Open(name);
  if (failure != X11WatchFailure::kNone) return nullptr;
  return watch;
}

}  // namespace platform
