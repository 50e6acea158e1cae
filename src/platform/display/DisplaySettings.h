// The display device's settings in the registry, and the one choice made of
// them, QUILLORA_DEVICE and a program's own flags.
//
// HKEY_LOCAL_MACHINE\System\Display holds:
//   "Backend"          REG_SZ, UTF-16 text: "auto", "virtual", "x11" or "fbdev", in any case
//   "Width", "Height"  the virtual device's size, 1 to kVirtualMaxSide: REG_DWORD, or REG_SZ
//                      decimal digits (what a user types with quillora-reg)
//   "Updates"          REG_SZ, UTF-16 text: "screen" or "changed", in any case; what an
//                      update carries (the server's setting, not the device's choice)
// A missing key or value is its default: "auto", 240 x 320, "screen". A stored value
// that is not valid is an error naming the value and what it holds, never a
// silent fall-back to the default; a registry that cannot be read is an error
// carrying RegLastErrorText (which names the hive file).
#pragma once

#include <optional>
#include <string>

#include "platform/display/DeviceChoice.h"
#include "platform/display/DisplayValues.h"
#include "platform/display/VirtualDevice.h"

namespace platform {


struct DisplaySettings {
  DeviceKind kind = DeviceKind::kAuto;
  int width = kVirtualDefaultWidth;
  int height = kVirtualDefaultHeight;
  DisplayUpdates updates = DisplayUpdates::kScreen;
};

// The stored settings, defaults for what is missing; nothing, with `error`
// filled in, for a value that is not valid or a registry that fails.
std::optional<DisplaySettings> ReadDisplaySettings(std::string& error);

// "Updates" alone, as ReadDisplaySettings reads it.
std::optional<DisplayUpdates> ReadDisplayUpdates(std::string& error);

// Stores the default of each of the four values that is missing, all in one
// transaction; values already there, valid or not, stay as they are. A
// program calls it on its first run so that the values show in an export.
bool StoreDefaultDisplaySettings(std::string& error);

// What a program's command line says; nothing where it says nothing.
struct DisplayOverrides {
  std::optional<DeviceKind> device;
  std::optional<int> width;
  std::optional<int> height;
  std::string framebuffer = "/dev/fb0";
};

struct DisplayChoice {
  DeviceKind kind = DeviceKind::kAuto;
  int width = kVirtualDefaultWidth;
  int height = kVirtualDefaultHeight;
  std::string framebuffer = "/dev/fb0";
};

// The device: the flag, else `deviceVariable` (the text of QUILLORA_DEVICE;
// null or empty counts as unset), else "Backend", else "auto". The size: the
// flag, else the registry, else 240 x 320. The registry is read only for what
// the flags leave open, so a flag is also the way past a bad stored value. A
// variable that names no device is an error ("QUILLORA_DEVICE=TEXT is not a
// device"), as is whatever ReadDisplaySettings would refuse.
std::optional<DisplayChoice> ResolveDisplayChoice(const DisplayOverrides& overrides,
                                                  const char* deviceVariable,
                                                  std::string& error);

// The program's one call: stores the defaults first when asked, resolves the
// choice with this process's QUILLORA_DEVICE and opens the device with the
// machine's own openers. Nothing, with `error` filled in, when any step fails.
std::optional<ChosenDevice> OpenConfiguredDisplay(const DisplayOverrides& overrides,
                                                  bool storeDefaults, std::string& error);

}  // namespace platform
