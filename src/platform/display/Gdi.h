// The device-context calls the capture sources use, and the display driver's
// raw frame-buffer escape.
#pragma once

#include <memory>
#include <utility>

#include "platform/display/DisplayDevice.h"
#include "platform/Handles.h"

namespace platform {

inline constexpr int GETRAWFRAMEBUFFER = 0x00020001;

// A device context for the whole screen when `window` is null: the display
// device current at the call. The context keeps that device alive until it
// is released, even when another device becomes current meanwhile.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// The driver escape. GETRAWFRAMEBUFFER takes no input and fills a
// RawFrameBufferInfo; it returns a value > 0 on success, 0 when the device has
// no frame memory to give, and -1 for a bad request. The frame memory it
// reports is the context's device's: valid for as long as the context is held.
int ExtEscape(HDC dc, int escape, int inputSize, const char* input, int outputSize, char* output);

// A screen device context released when it goes out of scope.
struct ReleaseScreenDC {
  void operator()(HDC dc) const { ReleaseDC(nullptr, dc); }
};
using ScreenDC = std::unique_ptr<DeviceContext, ReleaseScreenDC>;

// Holds the device's own drawing off the frame memory of `dc` while it lives,
// so that a reader never sees a half-drawn frame. Holds nothing for a null
// context. It must not outlive the context, which keeps the device alive.
class FrameMemoryLock {
 public:
  FrameMemoryLock() = default;
  explicit FrameMemoryLock(HDC dc);
  ~FrameMemoryLock() { Unlock(); }
  FrameMemoryLock(const FrameMemoryLock&) = delete;
  FrameMemoryLock& operator=(const FrameMemoryLock&) = delete;
  FrameMemoryLock(FrameMemoryLock&& other) noexcept : device(std::exchange(other.device, nullptr)) {}
  FrameMemoryLock& operator=(FrameMemoryLock&& other) noexcept {
    if (this != &other) {
      Unlock();
      device = std::exchange(other.device, nullptr);
    }
    return *this;
  }

  void Unlock();

 private:
  DisplayDevice* device = nullptr;
};

}  // namespace platform
