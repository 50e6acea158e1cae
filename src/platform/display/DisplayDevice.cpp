#include "platform/display/DisplayDevice.h"

#include <mutex>

#include "platform/display/VirtualDevice.h"

namespace platform {

namespace {
std::mutex gMutex;
std::shared_ptr<DisplayDevice> gDevice;
}  // namespace

std::shared_ptr<DisplayDevice> CurrentDisplay() {
  std::lock_guard lock(gMutex);
  if (!gDevice) gDevice = std::make_shared<VirtualDevice>();
  return gDevice;
}

void SetCurrentDisplay(std::shared_ptr<DisplayDevice> device) {
  std::lock_guard lock(gMutex);
  gDevice = std::move(device);
}

}  // namespace platform
