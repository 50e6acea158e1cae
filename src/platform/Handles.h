// The opaque handles the layer hands out under the names the server uses.
#pragma once

#include <cstdint>

namespace platform {

// A window. The server only passes the desktop window on; null is "no window".
using HWND = void*;
// A device context, from GetDC.
using HDC = struct DeviceContext*;
// A kernel object (an event); the layer's calls take none but null.
using HANDLE = void*;
// A loaded library, from LoadLibraryW.
using HMODULE = struct Module*;

// A rectangle in device pixels: right and bottom lie just outside it.
struct RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

}  // namespace platform
