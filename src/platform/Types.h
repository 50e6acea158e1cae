// The integer names the layer's calls use, as the device's headers have them.
#pragma once

#include <cstdint>

namespace platform {

using BYTE = uint8_t;
using DWORD = uint32_t;
using LONG = int32_t;
using BOOL = int;

}  // namespace platform
