// Reading the layer's own settings from the registry, for the display's and
// the web port's keys alike: a key closed however the reader ends, one value
// read whole, and a failure said as the registry says it.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace platform {

// What failed and why, as the registry says; its text names the hive file
// where the file is the reason.
std::string RegistryFailure(const std::string& what, LONG rc);

// A key handle, closed with its holder.
struct ScopedKey {
  HKEY key = nullptr;
  ScopedKey() = default;
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  ~ScopedKey() {
    if (key != nullptr) RegCloseKey(key);
  }
};

// One stored value; `found` false when it does not exist.
struct StoredValue {
  bool found = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Reads `name` of `key` (null: a key that does not exist, so no value);
// false, with `error` naming `keyShown`\`name`, when the registry fails.
bool ReadStoredValue(HKEY key, const char* keyShown, const wchar_t* name, StoredValue& value,
                     std::string& error);

}  // namespace platform
