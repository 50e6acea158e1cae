// Binary PPM (P6, 8 bits per channel) shown on the virtual device, reduced to 5-6-5.
#pragma once

#include <string>

#include "platform/display/VirtualDevice.h"

namespace quillora::tools {

// Draws the image at the top left, cut to the screen; false with a reason.
bool LoadPpmInto(const std::string& path, platform::VirtualDevice& device, std::string& error);

}  // namespace quillora::tools
