#include "platform/display/DeviceChoice.h"

namespace platform {

std::optional<ChosenDevice> ChooseDisplayDevice(DeviceKind kind, const DeviceOpeners& openers,
                                                std::string& error) {
  auto named = [&](DeviceKind which, const auto& open) -> std::optional<ChosenDevice> {
    std::string why;
    if (auto device = open(why)) return ChosenDevice{std::move(device), which};
    error = std::string("cannot open the ") + DeviceKindName(which) + " device: " + why;
    return std::nullopt;
  };
  switch (kind) {
    case DeviceKind::kVirtual:
      return ChosenDevice{openers.makeVirtual(), DeviceKind::kVirtual};
    case DeviceKind::kX11:
      return named(DeviceKind::kX11, openers.x11);
    case DeviceKind::kFbdev:
      return named(DeviceKind::kFbdev, openers.fbdev);
    case DeviceKind::kAuto:
      break;
  }
  // Each failure here only means "not this one": the next kind is tried.
  std::string ignored;
  if (auto device = openers.x11(ignored)) return ChosenDevice{std::move(device), DeviceKind::kX11};
  if (auto device = openers.fbdev(ignored)) {
    return ChosenDevice{std::move(device), DeviceKind::kFbdev};
  }
  return ChosenDevice{openers.makeVirtual(), DeviceKind::kVirtual};
}

}  // namespace platform
