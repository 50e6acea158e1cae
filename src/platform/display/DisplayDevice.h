// The one display device the platform layer drives: the screen the server
// shares and the target of injected input. The device is chosen at start;
// tests install their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// What the display driver's raw frame-buffer escape fills in. The driver's
// record stores the frame address in 4 bytes; here it is a native pointer, so
// the record is as large as this machine's layout makes it.
struct RawFrameBufferInfo {
  uint16_t wFormat;       // pixel format code; 1 is 16-bit 5-6-5 RGB
  uint16_t wBPP;          // bits per pixel
  void* pFramePointer;    // where the first row begins
  int32_t cxStride;       // bytes between horizontally adjacent pixels
  int32_t cyStride;       // bytes between vertically adjacent pixels
  int32_t cxPixels;       // width
  int32_t cyPixels;       // height
};

inline constexpr uint16_t FORMAT_565 = 1;

// One key event as the device receives it.
struct KeyEventRecord {
  uint8_t vk;
  uint8_t scan;
  uint32_t flags;  // 0 press, KEYEVENTF_KEYUP release
  bool operator==(const KeyEventRecord&) const = default;
};

// One pointer event: the flags and absolute coordinates as injected, and the
// device pixel they were mapped back to.
struct PointerEventRecord {
  uint32_t flags;
  uint32_t dx;
  uint32_t dy;
  int x;
  int y;
  bool operator==(const PointerEventRecord&) const = default;
};

// Screen memory as a device hands it out for its primary surface: rows from
// the top, each pixel a little-endian integer of bitsPerPixel / 8 bytes whose
// colour channels the masks select. Valid from a LockSurface that succeeded
// until the matching UnlockSurface.
struct ScreenMemory {
  const uint8_t* pixels = nullptr;  // the top row's first pixel
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelStep = 0;  // bytes between horizontally adjacent pixels
  int32_t rowStep = 0;    // bytes between vertically adjacent pixels
  int32_t bitsPerPixel = 0;
  uint32_t redMask = 0;
  uint32_t greenMask = 0;
  uint32_t blueMask = 0;
};

// Told that the screen may have changed since the last notice: a hint to
// look now rather than later. Several changes may come as one notice, and a
// notice may come for a change already seen; the screen itself stays the
// truth. It runs on a thread that draws or watches for the device, so it is
// short, never waits, and neither draws on the device nor ends its own watch.
using ChangeNotice = std::function<void()>;

// A watch on a device's changes, for as long as it lives. Destroying it waits
// until its notice runs no more, so what the notice uses may go right after;
// it may outlive the device it watches.
class ChangeWatch {
 public:
  virtual ~ChangeWatch() = default;
};

class DisplayDevice {
 public:
  virtual ~DisplayDevice() = default;

  virtual int Width() const = 0;
  virtual int Height() const = 0;

  // The raw frame-buffer escape: fills `info` and returns true when the
  // device exposes its frame memory. The memory lives as long as the device.
  virtual bool RawFrameBuffer(RawFrameBufferInfo& info) = 0;

  // Held while the frame memory that RawFrameBuffer reported is read, so
  // that a reader never sees the device's own drawing half done. A device
  // whose memory is written by hardware alone needs no lock.
  virtual void LockFrame() {}
  virtual void UnlockFrame() {}

  // The primary surface DirectDraw offers: false when the device has none
  // (an X server without MIT-SHM).
  virtual bool HasSurface() const { return false; }
  // Brings the surface up to date with the screen and describes its memory;
  // false when it cannot (the display has gone). Every successful lock is
  // followed by one UnlockSurface on the same thread.
  virtual bool LockSurface(ScreenMemory& memory) {
    (void)memory;
    return false;
  }
  virtual void UnlockSurface() {}

  // The GDI copy: the top-left width x height pixels of the screen into a
  // 24-bit bottom-up bitmap, rows of rowLength bytes with the bottom row
  // first, each pixel blue, green, red. False when the screen cannot be read
  // (the display has gone); the bitmap is then left as it was.
  virtual bool CopyScreen(int width, int height, uint8_t* bitmap, int rowLength) {
    (void)width, (void)height, (void)bitmap, (void)rowLength;
    return false;
  }

  // True once the device cannot be reached any more (its X server went
  // away): it then has no screen to give a device context for, and never
  // has one again.
  virtual bool Gone() const { return false; }

  // Calls `notice` each time the device sees its screen change, until the
  // watch returned is destroyed. None when the device cannot tell: its
  // readers then find changes by looking, on their own time.
  virtual std::unique_ptr<ChangeWatch> WatchChanges(ChangeNotice notice) {
    (void)notice;
    return nullptr;
  }

  // Input. Key state is the device's own: a key is down between its press
  // and its release.
  virtual void KeyEvent(const KeyEventRecord& event) = 0;
  virtual bool IsKeyDown(uint8_t vk) const = 0;
  virtual void PointerEvent(const PointerEventRecord& event) = 0;
};

// The current device. Until one is installed the layer makes a virtual device
// of the default size without its home screen.
std::shared_ptr<DisplayDevice> CurrentDisplay();
void SetCurrentDisplay(std::shared_ptr<DisplayDevice> device);

}  // namespace platform
