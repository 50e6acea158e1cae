// The device-context calls the capture sources use, the display driver's raw
// frame-buffer escape, and the bitmap calls that copy the screen into memory.
#pragma once

#include <memory>
#include <utility>

#include "platform/display/DisplayDevice.h"
#include "platform/Handles.h"

namespace platform {

inline constexpr int GETRAWFRAMEBUFFER = 0x00020001;

// A GDI object: here only bitmaps. Any handle converts to it, as on the device.
using HGDIOBJ = void*;
using HBITMAP = struct Bitmap*;

// GetClipBox results.
inline constexpr int ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;

inline constexpr uint32_t BI_RGB = 0;  // uncompressed
inline constexpr unsigned DIB_RGB_COLORS = 0;
inline constexpr uint32_t SRCCOPY = 0x00CC0020;

struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // > 0: rows stored bottom row first
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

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

// The rectangle of the context that can be drawn on: for the screen, the
// whole screen from (0, 0). SIMPLEREGION, or ERROR when there is none.
int GetClipBox(HDC dc, RECT* rect);

// A device-independent bitmap whose pixel memory the bitmap owns (`section`
// null, `offset` 0): only 24-bit uncompressed bottom-up bitmaps, rows filled
// up to a multiple of 4 bytes. `*bits` receives the pixel memory, zeroed.
// Null when the description is not one of those or there is no memory.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, unsigned usage, void** bits,
                         HANDLE section, uint32_t offset);
// A memory context, compatible with the screen whatever `dc` is; a bitmap
// selected into it receives what BitBlt copies.
HDC CreateCompatibleDC(HDC dc);
// Selects a bitmap into a memory context; the one selected before, or null
// (also when the call fails).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// SRCCOPY from a screen context into a memory context's bitmap: the screen's
// top-left `width` x `height` pixels (cut to what both hold) land at the top
// of the bitmap. Only origins (0, 0). False when the screen cannot be read.
bool BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX,
            int sourceY, uint32_t rop);
// Gives back a memory context (not a screen context: that is ReleaseDC's).
bool DeleteDC(HDC dc);
// Gives back a bitmap and its pixel memory; false while it is still selected
// into a memory context, which must be deleted first.
bool DeleteObject(HGDIOBJ object);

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
