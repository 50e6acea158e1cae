// The Linux framebuffer console as the display device: the frame memory is
// mapped read-only and read as the kernel describes it (16-bit 5-6-5, or 24-
// and 32-bit with 8-bit channels in any byte order, rows possibly padded, the
// visible screen possibly panned within a larger virtual one). Keys and the
// pointer go in through uinput.
//
// The raw frame-buffer escape answers with the 5-6-5 format only for 16-bit
// 5-6-5 memory and with another format code otherwise, so that the next
// capture source takes over. The primary surface is the same mapping, and the
// GDI copy reads it into the 24-bit bitmap; 5- and 6-bit channels are widened
// by repeating their top bits, so that white stays white.
//
// The visible origin follows panning: every escape, lock and copy reads the
// screen info again and checks the geometry against the mapping, and fails
// when it no longer fits. The size stays what it was at open.
#pragma once

#include <memory>
#include <string>

#include "platform/display/DisplayDevice.h"
#include "platform/io/DeviceIo.h"

namespace platform {

// Opens the framebuffer at `path`; null with a sentence in `error` when it
// cannot be opened, is not a framebuffer, has a pixel format this device does
// not read, or reports a geometry that does not fit its memory.
std::shared_ptr<DisplayDevice> OpenFbdevDevice(const std::string& path, std::string& error);

// The same through other system calls (tests).
std::shared_ptr<DisplayDevice> OpenFbdevDevice(const std::string& path,
                                               std::shared_ptr<DeviceIo> io, std::string& error);

}  // namespace platform
