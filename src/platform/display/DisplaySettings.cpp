#include "platform/display/DisplaySettings.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/display/StoredValues.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"

namespace platform {
namespace {

constexpr const char* kKeyName = kDisplayKeyShown;
constexpr const wchar_t* kBackend = kBackendValue;
constexpr const wchar_t* kWidth = kWidthValue;
constexpr const wchar_t* kHeight = kHeightValue;
constexpr const wchar_t* kUpdates = kUpdatesValue;

using Bytes = std::vector<BYTE>;

// The key, closed however the caller ends. When it is only read, a missing
// key is no error: Get() is then null.
class DisplayKey {
 public:
  // False, with `error` filled in, when the registry fails.
  bool Open(REGSAM access, bool create, std::string& error) {
    const LONG rc = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDisplayKey, 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, access, nullptr, &held.key,
                                             nullptr)
                           : RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDisplayKey, 0, access, &held.key);
    if (rc == ERROR_SUCCESS) return true;
    held.key = nullptr;
    if (rc == ERROR_FILE_NOT_FOUND && !create) return true;
    error = RegistryFailure(std::string("cannot open ") + kKeyName, rc);
    return false;
  }
  HKEY Get() const { return held.key; }

 private:
  ScopedKey held;
};

std::string ValueName(const wchar_t* name) {
  return std::string(kKeyName) + "\\" + WideToUtf8(name);
}

bool ReadValue(HKEY key, const wchar_t* name, StoredValue& value, std::string& error) {
  return ReadStoredValue(key, kKeyName, name, value, error);
}

bool ReadBackend(HKEY key, DeviceKind& kind, std::string& error) {
  StoredValue value;
  if (!ReadValue(key, kBackend, value, error)) return false;
  return !value.found || BackendFromValue(value.type, value.data, kind, error);
}

bool ReadSide(HKEY key, const wchar_t* name, int& side, std::string& error) {
  StoredValue value;
  if (!ReadValue(key, name, value, error)) return false;
  return !value.found || SideFromValue(name, value.type, value.data, side, error);
}

bool ReadUpdates(HKEY key, DisplayUpdates& updates, std::string& error) {
  StoredValue value;
  if (!ReadValue(key, kUpdates, value, error)) return false;
  return !value.found || UpdatesFromValue(value.type, value.data, updates, error);
}

// Which of the values a read takes.
struct Wanted {
  bool backend = false;
  bool width = false;
  bool height = false;
  bool updates = false;
};

// Reads what is asked for into `settings`; the rest keeps what it holds.
bool ReadStored(const Wanted& wanted, DisplaySettings& settings, std::string& error) {
  if (!wanted.backend && !wanted.width && !wanted.height && !wanted.updates) return true;
  DisplayKey key;
  if (!key.Open(KEY_QUERY_VALUE, false, error)) return false;
  return (!wanted.backend || ReadBackend(key.Get(), settings.kind, error)) &&
         (!wanted.width || ReadSide(key.Get(), kWidth, settings.width, error)) &&
         (!wanted.height || ReadSide(key.Get(), kHeight, settings.height, error)) &&
         (!wanted.updates || ReadUpdates(key.Get(), settings.updates, error));
}

Bytes DwordBytes(uint32_t number) {
  return {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
          static_cast<BYTE>(number >> 16), static_cast<BYTE>(number >> 24)};
}

// Each value the key lacks, stored with its default.
bool StoreMissing(HKEY key, std::string& error) {
  const DisplaySettings defaults;
  struct Default {
    const wchar_t* name;
    DWORD type;
    Bytes data;
  };
  const Default values[] = {
      {kBackend, REG_SZ, Utf16zBytes(WideToUtf16(Utf8ToWide(DeviceKindName(defaults.kind))))},
      {kWidth, REG_DWORD, DwordBytes(static_cast<uint32_t>(defaults.width))},
      {kHeight, REG_DWORD, DwordBytes(static_cast<uint32_t>(defaults.height))},
      {kUpdates, REG_SZ,
       Utf16zBytes(WideToUtf16(Utf8ToWide(DisplayUpdatesName(defaults.updates))))},
  };
  for (const Default& value : values) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG rc = RegQueryValueExW(key, value.name, nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) {
      rc = RegSetValueExW(key, value.name, 0, value.type, value.data.data(),
                          static_cast<DWORD>(value.data.size()));
    }
    if (rc != ERROR_SUCCESS) {
      error = RegistryFailure("cannot store the default of " + ValueName(value.name),
                                          rc);
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<DisplaySettings> ReadDisplaySettings(std::string& error) {
  DisplaySettings settings;
  if (!ReadStored({true, true, true, true}, settings, error)) return std::nullopt;
  return settings;
}

std::optional<DisplayUpdates> ReadDisplayUpdates(std::string& error) {
  DisplaySettings settings;
  if (!ReadStored({.updates = true}, settings, error)) return std::nullopt;
  return settings.updates;
}

bool StoreDefaultDisplaySettings(std::string& error) {
  // One transaction: the check for a missing value and its write cannot be
  // split by another process's write, and a failure leaves nothing half done.
  LONG rc = RegBeginTransaction();
  if (rc != ERROR_SUCCESS) {
    error = RegistryFailure(std::string("cannot write ") + kKeyName, rc);
    return false;
  }
  bool stored = false;
  {
    DisplayKey key;
    stored = key.Open(KEY_QUERY_VALUE | KEY_SET_VALUE, true, error) &&
             StoreMissing(key.Get(), error);
  }
  if (stored) {
    rc = RegCommitTransaction();
    if (rc == ERROR_SUCCESS) return true;
    error = RegistryFailure(std::string("cannot write ") + kKeyName, rc);
  }
  RegRollbackTransaction();
  return false;
}

std::optional<DisplayChoice> ResolveDisplayChoice(const DisplayOverrides& overrides,
                                                  const char* deviceVariable,
                                                  std::string& error) {
  DisplaySettings settings;
  std::optional<DeviceKind> kind = overrides.device;
  if (!kind && deviceVariable != nullptr && *deviceVariable != '\0') {
    kind = ParseDeviceKind(deviceVariable);
    if (!kind) {
      error = std::string("QUILLORA_DEVICE=") + deviceVariable + " is not a device";
      return std::nullopt;
    }
  }
  // "Updates" is the server's, not the device's: a bad one stops no device.
  if (!ReadStored({!kind, !overrides.width, !overrides.height, false}, settings, error)) {
    return std::nullopt;
  }
  DisplayChoice choice;
  choice.kind = kind.value_or(settings.kind);
  choice.width = overrides.width.value_or(settings.width);
  choice.height = overrides.height.value_or(settings.height);
  choice.framebuffer = overrides.framebuffer;
  return choice;
}

std::optional<ChosenDevice> OpenConfiguredDisplay(const DisplayOverrides& overrides,
                                                  bool storeDefaults, std::string& error) {
  if (storeDefaults && !StoreDefaultDisplaySettings(error)) return std::nullopt;
  const auto choice = ResolveDisplayChoice(overrides, std::getenv("QUILLORA_DEVICE"), error);
  if (!choice) return std::nullopt;
  return ChooseDisplayDevice(choice->kind,
                             SystemOpeners(choice->width, choice->height, choice->framebuffer),
                             error);
}

}  // namespace platform
