// The device-context calls the capture sources use, and the display driver's
// raw frame-buffer escape.
#pragma once

#include "platform/display/DisplayDevice.h"
#include "platform/Handles.h"

namespace platform {

inline constexpr int GETRAWFRAMEBUFFER = 0x00020001;

// A device context for the whole screen when `window` is null.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// The driver escape. GETRAWFRAMEBUFFER takes no input and fills a
// RawFrameBufferInfo; it returns a value > 0 on success, 0 when the device has
// no frame memory to give, and -1 for a bad request.
int ExtEscape(HDC dc, int escape, int inputSize, const char* input, int outputSize, char* output);

}  // namespace platform
