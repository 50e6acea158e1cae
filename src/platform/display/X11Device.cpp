#include "platform/display/X11Device.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/display/DisplayFaults.h"
#include "platform/display/X11State.h"
#include "platform/kernel/DebugOutput.h"
#include "platform/text/Text.h"

namespace platform {

namespace {

// Xlib's error handlers are the process's, not a connection's. The device's
// handlers stand in front of whatever was installed before and pass on the
// errors of every other connection of the process.
//
// The list of devices is never destroyed: a device may end in the exit
// handlers (the current display is a static of another file, whose turn may
// come after this file's statics), and Xlib may call the handlers for a
// broken connection until the process ends.
struct Registry {
  std::mutex mutex;
  std::vector<X11Device::State*> devices;
  std::vector<X11WatchConnection*> watches;
  // Connections that broke; see ~State.
  std::vector<Display*> abandoned;
};

Registry& Devices() {
  static Registry* registry = new Registry;
  return *registry;
}

XErrorHandler gPreviousErrorHandler = nullptr;
XIOErrorHandler gPreviousIoErrorHandler = nullptr;
std::once_flag gHandlersInstalled;

// Where the protocol errors of one of the devices' connections (a device's
// own or a watch's) are kept; null for any other connection.
int* ErrorSlot(Display* display) {
  Registry& registry = Devices();
  std::lock_guard lock(registry.mutex);
  const auto device = std::ranges::find(registry.devices, display, &X11Device::State::display);
  if (device != registry.devices.end()) return &(*device)->xError;
  const auto watch = std::ranges::find(registry.watches, display, &X11WatchConnection::display);
  return watch != registry.watches.end() ? &(*watch)->xError : nullptr;
}

// Runs inside an Xlib call on the connection: for a device's, under its
// xMutex; for a watch's, on the one thread that uses it.
int OnProtocolError(Display* display, XErrorEvent* event) {
  if (int* slot = ErrorSlot(display)) {
    *slot = event->error_code;
    return 0;
  }
  return gPreviousErrorHandler != nullptr ? gPreviousErrorHandler(display, event) : 0;
}

// Xlib's default handler prints a line and exits. For a connection of the
// devices this returns, and the connection's exit handler takes over.
int OnIoError(Display* display) {
  if (ErrorSlot(display) != nullptr) return 0;
  return gPreviousIoErrorHandler != nullptr ? gPreviousIoErrorHandler(display) : 0;
}

// Called by Xlib in place of exit() once the connection has broken. Xlib
// then refuses further requests on it, and the device makes none. Said once
// where a service's log shows it: the device never works again.
void OnConnectionLost(Display* /*display*/, void* device) {
  auto* state = static_cast<X11Device::State*>(device);
  if (state->gone.exchange(true)) return;
  NKDbgPrintfW(L"X display \"%s\" has gone: no screen to serve, new viewers are refused\n",
               Utf8ToWide(state->name).c_str());
}

void Register(X11Device::State* device) {
  Registry& registry = Devices();
  std::lock_guard lock(registry.mutex);
  registry.devices.push_back(device);
}

void Unregister(X11Device::State* device) {
  Registry& registry = Devices();
  std::lock_guard lock(registry.mutex);
  std::erase(registry.devices, device);
}

int BitsPerPixelOfDepth(Display* display, int depth) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  int bits = 0;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
  }
  if (formats != nullptr) XFree(formats);
  return bits;
}

// The MIT-SHM image of the root window. Any failure leaves the device without
// a surface; the screen copy still works.
void AttachSurface(X11Device::State& s) {
  if (!XShmQueryExtension(s.display)) return;
  if (s.layout.bitsPerPixel != 16 && s.layout.bitsPerPixel != 32) return;
  XImage* image = XShmCreateImage(s.display, s.visual, static_cast<unsigned>(s.depth), ZPixmap,
                                  nullptr, &s.shm, static_cast<unsigned>(s.width),
                                  static_cast<unsigned>(s.height));
  if (image == nullptr) return;
  const size_t size = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(s.height);
  s.shm.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (s.shm.shmid < 0) {
    XDestroyImage(image);
    s.shm = {};
    return;
  }
  void* address = shmat(s.shm.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(s.shm.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    s.shm = {};
    return;
  }
  s.shm.shmaddr = image->data = static_cast<char*>(address);
  s.shm.readOnly = False;

  XShmSegmentInfo asked = s.shm;
  // An identifier the server cannot attach, as when it runs on another host.
  if (faults::ShmAttachFails()) asked.shmid = -1;
  s.xError = 0;
  XShmAttach(s.display, &asked);
  XSync(s.display, False);
  s.shm.shmseg = asked.shmseg;  // the image refers to s.shm
  // Marked for removal now: the segment goes when both sides have detached,
  // even if this process dies.
  shmctl(s.shm.shmid, IPC_RMID, nullptr);
  if (s.xError != 0 || s.gone) {
    shmdt(s.shm.shmaddr);
    XDestroyImage(image);
    s.shm = {};
    return;
  }
  s.surface = image;
}

}  // namespace

void InstallX11Handlers() {
  std::call_once(gHandlersInstalled, [] {
    gPreviousErrorHandler = XSetErrorHandler(OnProtocolError);
    gPreviousIoErrorHandler = XSetIOErrorHandler(OnIoError);
  });
}

void RegisterWatchConnection(X11WatchConnection* connection) {
  Registry& registry = Devices();
  std::lock_guard lock(registry.mutex);
  registry.watches.push_back(connection);
}

void UnregisterWatchConnection(X11WatchConnection* connection) {
  Registry& registry = Devices();
  std::lock_guard lock(registry.mutex);
  std::erase(registry.watches, connection);
}

// Xlib's I/O error path leaves the connection locked for the thread that met
// the error, expecting it to exit; XCloseDisplay on any other thread would
// wait forever. The socket is closed and the little that Xlib holds for the
// connection is kept, unused, for the process's life.
void AbandonConnection(Display* display) {
  close(ConnectionNumber(display));
  Registry& registry = Devices();
  std::lock_guard kept(registry.mutex);
  registry.abandoned.push_back(display);
}

// The queued events are read and dropped: nothing the device asks for comes
// as an event, except that a changed keymap must be fetched again. Without
// this the queue would grow for as long as the device lives.
void DrainQueuedEvents(X11Device::State& s) {
  for (int n = XEventsQueued(s.display, QueuedAlready); n > 0 && !s.gone; --n) {
    XEvent event;
    XNextEvent(s.display, &event);
    if (event.type == MappingNotify) {
      if (event.xmapping.request == MappingKeyboard) s.keymapStale = true;
      XRefreshKeyboardMapping(&event.xmapping);
    } else if (s.xkbEventBase >= 0 && event.type == s.xkbEventBase) {
      s.keymapStale = true;  // an XKB map or keyboard change
    }
  }
}

X11Device::State::~State() {
  if (display != nullptr) {
    std::lock_guard lock(xMutex);
    if (!gone) {
      // Keys still held through a spare keycode: release them and give the
      // keycode back, so the keymap is left as it was found.
      for (const SpareKey& key : spares) {
        XTestFakeKeyEvent(display, key.keycode, False, CurrentTime);
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display, key.keycode, 1, &none, 1);
      }
      if (surface != nullptr) XShmDetach(display, &shm);
      XSync(display, False);
    }
    // Frees the image record only; the pixels are the shared segment.
    if (surface != nullptr) XDestroyImage(surface);
    if (!gone) {
      XCloseDisplay(display);
    } else {
      AbandonConnection(display);
    }
  }
  if (shm.shmaddr != nullptr) shmdt(shm.shmaddr);
  Unregister(this);
}

X11Device::X11Device(std::unique_ptr<State> deviceState) : state(std::move(deviceState)) {}

X11Device::~X11Device() = default;

int X11Device::Width() const { return state->width; }
int X11Device::Height() const { return state->height; }

bool X11Device::RawFrameBuffer(RawFrameBufferInfo& /*info*/) { return false; }

bool X11Device::Gone() const { return state->gone; }

std::unique_ptr<ChangeWatch> X11Device::WatchChanges(ChangeNotice notice) {
  State& s = *state;
  if (s.gone) return nullptr;
  X11WatchFailure failure = X11WatchFailure::kNone;
  auto watch = OpenX11Watch(s.name, std::move(notice), failure);
  const std::wstring name = Utf8ToWide(s.name);
  switch (failure) {
    case X11WatchFailure::kNone:
      break;
    case X11WatchFailure::kNoDamage:
      // The same answer every time: said once.
      if (!s.noDamageTold.exchange(true)) {
        NKDbgPrintfW(L"X display \"%s\" has no DAMAGE extension: its changes are not reported\n",
                     name.c_str());
      }
      break;
    case X11WatchFailure::kNoConnection:
      NKDbgPrintfW(L"X display \"%s\" takes no connection to watch its changes\n", name.c_str());
      break;
    case X11WatchFailure::kNoThread:
      NKDbgPrintfW(L"X display \"%s\": no thread could be started to watch its changes\n",
                   name.c_str());
      break;
  }
  return watch;
}

bool X11Device::HasSurface() const { return state->surface != nullptr; }

bool X11Device::LockSurface(ScreenMemory& memory) {
  State& s = *state;
  if (s.surface == nullptr) return false;
  s.surfaceMutex.lock();
  bool refreshed = false;
  {
    std::lock_guard lock(s.xMutex);
    if (!s.gone) {
      refreshed = XShmGetImage(s.display, s.root, s.surface, 0, 0, AllPlanes) && !s.gone;
      DrainQueuedEvents(s);
    }
  }
  if (!refreshed) {
    s.surfaceMutex.unlock();
    return false;
  }
  XImage& image = *s.surface;
  auto* pixels = reinterpret_cast<uint8_t*>(image.data);
  if (image.byte_order != LSBFirst) {
    SwapPixelBytes(pixels, image.bytes_per_line, image.bits_per_pixel, s.width, s.height);
  }
  memory.pixels = pixels;
  memory.width = s.width;
  memory.height = s.height;
  memory.pixelStep = image.bits_per_pixel / 8;
  memory.rowStep = image.bytes_per_line;
  memory.bitsPerPixel = image.bits_per_pixel;
  memory.redMask = s.layout.redMask;
  memory.greenMask = s.layout.greenMask;
  memory.blueMask = s.layout.blueMask;
  return true;
}

void X11Device::UnlockSurface() {
  if (state->surface != nullptr) state->surfaceMutex.unlock();
}

bool X11Device::CopyScreen(int width, int height, uint8_t* bitmap, int rowLength) {
  State& s = *state;
  if (bitmap == nullptr || width <= 0 || height <= 0 || width > s.width || height > s.height ||
      rowLength < 3 * width) {
    return false;
  }
  XImage* image = nullptr;
  {
    std::lock_guard lock(s.xMutex);
    if (s.gone) return false;
    image = XGetImage(s.display, s.root, 0, 0, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), AllPlanes, ZPixmap);
    DrainQueuedEvents(s);
    if (image != nullptr && s.gone) {
      XDestroyImage(image);
      image = nullptr;
    }
  }
  if (image == nullptr) return false;
  XPixelLayout layout = s.layout;
  layout.bitsPerPixel = image->bits_per_pixel;
  layout.msbFirst = image->byte_order != LSBFirst;
  ImageToBgr(reinterpret_cast<const uint8_t*>(image->data), image->bytes_per_line, layout, width,
             height, bitmap, rowLength);
  XDestroyImage(image);
  return true;
}

namespace {

// Reads what the device needs of the display and makes its surface; false,
// with `error`, when the display cannot be served.
bool SetUp(X11Device::State& s, const std::string& shown, std::string& error) {
  Display* display = s.display;
  s.screen = DefaultScreen(display);
  s.root = RootWindow(display, s.screen);
  s.visual = DefaultVisual(display, s.screen);
  s.depth = DefaultDepth(display, s.screen);
  s.width = DisplayWidth(display, s.screen);
  s.height = DisplayHeight(display, s.screen);

  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    error = "X display \"" + shown + "\" has no XTEST extension for input";
    return false;
  }
  const int bits = BitsPerPixelOfDepth(display, s.depth);
  if (s.visual->c_class != TrueColor || (bits != 16 && bits != 24 && bits != 32)) {
    error = "X display \"" + shown + "\" has a root visual of depth " + std::to_string(s.depth) +
            " that is not true colour of 16, 24 or 32 bits per pixel";
    return false;
  }
  s.layout = {bits, ImageByteOrder(display) != LSBFirst, static_cast<uint32_t>(s.visual->red_mask),
              static_cast<uint32_t>(s.visual->green_mask),
              static_cast<uint32_t>(s.visual->blue_mask)};

  // A keymap change by anyone reaches the device as an XKB event, or as a
  // core MappingNotify where the server has no XKB.
  int opcode = 0;
  major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(display, &opcode, &eventBase, &errorBase, &major, &minor)) {
    s.xkbEventBase = eventBase;
    constexpr unsigned kChanges = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, kChanges, kChanges);
  }
  AttachSurface(s);
  if (s.gone) {
    error = "X display \"" + shown + "\" went away while it was being opened";
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<DisplayDevice> OpenX11Device(const std::string& displayName, std::string& error) {
  const char* name = displayName.empty() ? nullptr : displayName.c_str();
  const std::string shown = XDisplayName(name);
  if (shown.empty()) {
    error = "no X display named, and DISPLAY is not set";
    return nullptr;
  }
  InstallX11Handlers();
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    error = "cannot open X display \"" + shown + "\"";
    return nullptr;
  }
  auto s = std::make_unique<X11Device::State>();
  s->display = display;
  s->name = shown;
  Register(s.get());
  XSetIOErrorExitHandler(display, OnConnectionLost, s.get());
  bool served = false;
  {
    std::lock_guard lock(s->xMutex);
    served = SetUp(*s, shown, error);
  }
  if (!served) return nullptr;
  return std::make_shared<X11Device>(std::move(s));
}

}  // namespace platform
