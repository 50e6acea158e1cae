// Which display device the layer drives. "auto" takes the X display that
// $DISPLAY names when it answers, else the framebuffer when it opens, else
// the virtual device. A device asked for by name that cannot be opened is an
// error for the caller to report: there is no silent fall-back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/display/DisplayDevice.h"
#include "platform/display/DisplayValues.h"

namespace platform {

// DeviceKind, ParseDeviceKind and DeviceKindName are in DisplayValues.h.

// How each kind is opened; an opener returns no device and says why.
struct DeviceOpeners {
  std::function<std::shared_ptr<DisplayDevice>(std::string& error)> x11;
  std::function<std::shared_ptr<DisplayDevice>(std::string& error)> fbdev;
  std::function<std::shared_ptr<DisplayDevice>()> makeVirtual;
};

struct ChosenDevice {
  std::shared_ptr<DisplayDevice> device;
  DeviceKind kind = DeviceKind::kVirtual;  // never kAuto
};

// The device for `kind`; nothing, with `error` filled in, when a named kind
// cannot be opened. "auto" always ends with a device.
std::optional<ChosenDevice> ChooseDisplayDevice(DeviceKind kind, const DeviceOpeners& openers,
                                                std::string& error);

// The machine's own openers: the X display of $DISPLAY (none when it is unset
// or empty), the framebuffer at `framebufferPath`, and a virtual device of the
// given size.
DeviceOpeners SystemOpeners(int virtualWidth, int virtualHeight,
                            const std::string& framebufferPath = "/dev/fb0");

}  // namespace platform
