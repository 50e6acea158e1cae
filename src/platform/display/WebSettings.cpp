#include "platform/display/WebSettings.h"

#include <cstdint>
#include <vector>

#include "platform/display/StoredValues.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"

namespace platform {
namespace {

constexpr const char* kKeyName = kWebKeyShown;

using Bytes = std::vector<BYTE>;

bool ReadNumber(HKEY key, const wchar_t* name, int& out, std::string& error) {
  StoredValue value;
  if (!ReadStoredValue(key, kKeyName, name, value, error)) return false;
  return !value.found || WebNumberFromValue(name, value.type, value.data, out, error);
}

bool ReadRoot(HKEY key, std::string& root, std::string& error) {
  StoredValue value;
  if (!ReadStoredValue(key, kKeyName, kWebRootValue, value, error)) return false;
  return !value.found || WebRootFromValue(value.type, value.data, root, error);
}

}  // namespace

std::optional<WebSettings> ReadWebSettings(std::string& error) {
  ScopedKey key;
  const LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWebKey, 0, KEY_QUERY_VALUE, &key.key);
  if (rc != ERROR_SUCCESS) key.key = nullptr;
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    error = RegistryFailure(std::string("cannot open ") + kKeyName, rc);
    return std::nullopt;
  }
  WebSettings settings;
  int enabled = 1;
  if (!ReadNumber(key.key, kWebEnabledValue, enabled, error) ||
      !ReadNumber(key.key, kWebPortValue, settings.port, error) ||
      !ReadRoot(key.key, settings.root, error)) {
    return std::nullopt;
  }
  settings.enabled = enabled != 0;
  return settings;
}

bool StoreDefaultWebSettings(std::string& error) {
  LONG rc = RegBeginTransaction();
  if (rc != ERROR_SUCCESS) {
    error = RegistryFailure(std::string("cannot write ") + kKeyName, rc);
    return false;
  }
  ScopedKey key;
  rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWebKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key.key, nullptr);
  const WebSettings defaults;
  struct Default {
    const wchar_t* name;
    DWORD type;
    Bytes data;
  };
  const Default values[] = {
      {kWebEnabledValue, REG_DWORD, Bytes{1, 0, 0, 0}},
      {kWebRootValue, REG_SZ, Utf16zBytes(WideToUtf16(Utf8ToWide(defaults.root)))},
  };
  for (const Default& value : values) {
    if (rc != ERROR_SUCCESS) break;
    DWORD type = REG_NONE;
    DWORD size = 0;
    rc = RegQueryValueExW(key.key, value.name, nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) {
      rc = RegSetValueExW(key.key, value.name, 0, value.type, value.data.data(),
                          static_cast<DWORD>(value.data.size()));
    }
  }
  if (rc != ERROR_SUCCESS) {
    error = RegistryFailure(std::string("cannot store the defaults of ") + kKeyName, rc);
    RegRollbackTransaction();
    return false;
  }
  rc = RegCommitTransaction();
  if (rc != ERROR_SUCCESS) {
    error = RegistryFailure(std::string("cannot write ") + kKeyName, rc);
    return false;
  }
  return true;
}

}  // namespace platform
