// The X display as the shared screen: the root window is captured through
// MIT-SHM (the primary surface) or XGetImage (the screen copy), and input goes
// in through XTest. The raw frame-buffer escape fails, as on a display driver
// without it.
//
// One X connection serves every viewer. Xlib is used from many threads (each
// connection's grabs and input), so every call on the connection runs under
// one lock of the device; XInitThreads is not relied on.
//
// Changes are watched through the DAMAGE extension on a connection of each
// watch's own, waited on by a thread of its own.
//
// When the X server goes away, Xlib would end the process from its I/O error
// handler. The device instead marks itself gone, says so once to syslog, and
// never touches the connection again: captures fail, input is dropped.
#pragma once

#include <memory>
#include <string>

#include "platform/display/DisplayDevice.h"

namespace platform {

class X11Device : public DisplayDevice {
 public:
  // The connection and what was made on it; X11State.h.
  struct State;
  explicit X11Device(std::unique_ptr<State> state);
  ~X11Device() override;
  X11Device(const X11Device&) = delete;
  X11Device& operator=(const X11Device&) = delete;

  int Width() const override;
  int Height() const override;
  bool RawFrameBuffer(RawFrameBufferInfo& info) override;

  bool HasSurface() const override;
  bool LockSurface(ScreenMemory& memory) override;
  void UnlockSurface() override;
  bool CopyScreen(int width, int height, uint8_t* bitmap, int rowLength) override;

  void KeyEvent(const KeyEventRecord& event) override;
  bool IsKeyDown(uint8_t vk) const override;
  void PointerEvent(const PointerEventRecord& event) override;

  // True once the X connection has broken (the server went away).
  bool Gone() const override;

  // A notice after each change DAMAGE reports on the root window (any
  // window's drawing); none when the X server has no DAMAGE (said once to
  // syslog) or cannot be reached. The last notice comes when the X server
  // goes away.
  std::unique_ptr<ChangeWatch> WatchChanges(ChangeNotice notice) override;

 private:
  std::unique_ptr<State> state;
};

// Opens the X display `displayName` (empty: $DISPLAY). No device, and `error`
// saying why, when the display does not answer or cannot be served (no XTEST,
// a root visual that is not true colour of 16, 24 or 32 bits per pixel).
std::shared_ptr<DisplayDevice> OpenX11Device(const std::string& displayName, std::string& error);

}  // namespace platform
