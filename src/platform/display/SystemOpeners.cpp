#include <cstdlib>

#include "platform/display/DeviceChoice.h"
#include "platform/display/FbdevDevice.h"
#include "platform/display/VirtualDevice.h"
#include "platform/display/X11Device.h"

namespace platform {

DeviceOpeners SystemOpeners(int virtualWidth, int virtualHeight,
                            const std::string& framebufferPath) {
  DeviceOpeners openers;
  openers.x11 = [](std::string& error) -> std::shared_ptr<DisplayDevice> {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      error = "DISPLAY is not set";
      return nullptr;
    }
    return OpenX11Device(display, error);
  };
  openers.fbdev = [framebufferPath](std::string& error) {
    return OpenFbdevDevice(framebufferPath, error);
  };
  openers.makeVirtual = [virtualWidth, virtualHeight]() -> std::shared_ptr<DisplayDevice> {
    return std::make_shared<VirtualDevice>(virtualWidth, virtualHeight);
  };
  return openers;
}

}  // namespace platform
