// The opaque handles the layer hands out under the names the server uses.
#pragma once

namespace platform {

// A window. The server only passes the desktop window on; null is "no window".
using HWND = void*;
// A device context, from GetDC.
using HDC = struct DeviceContext*;

}  // namespace platform
