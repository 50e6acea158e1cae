#include "platform/display/WebSettings.h"

#include <cstdint>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/text/Text.h"

namespace platform {
namespace {

constexpr const char* kKeyName = "HKLM\\System\\Web";
constexpr const wchar_t* kEnabled = L"Enabled";
constexpr const wchar_t* kPort = L"Port";
constexpr const wchar_t* kRoot = L"Root";
constexpr uint64_t kMaxPort = 65535;

using Bytes = std::vector<BYTE>;

std::string Failure(const std::string& what, LONG rc) {
  std::string why = RegLastErrorText();
  if (why.empty()) why = "error " + std::to_string(rc);
  return what + ": " + why;
}

std::string ValueName(const wchar_t* name) {
  return std::string(kKeyName) + "\\" + WideToUtf8(name);
}

struct Key {
  HKEY key = nullptr;
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key != nullptr) RegCloseKey(key);
  }
};

// `found` false when the value does not exist.
bool Read(HKEY key, const wchar_t* name, bool& found, DWORD& type, Bytes& data,
          std::string& error) {
  found = false;
  if (key == nullptr) return true;
  DWORD size = 0;
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (rc == ERROR_SUCCESS) {
    data.assign(size + 1, 0);
    rc = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
  }
  if (rc == ERROR_FILE_NOT_FOUND) return true;
  if (rc != ERROR_SUCCESS) {
    error = Failure("cannot read " + ValueName(name), rc);
    return false;
  }
  data.resize(size);
  found = true;
  return true;
}

// A REG_DWORD or REG_SZ decimal number from `low` to `high`.
bool ReadNumber(HKEY key, const wchar_t* name, uint64_t low, uint64_t high, int& out,
                std::string& error) {
  bool found = false;
  DWORD type = REG_NONE;
  Bytes data;
  if (!Read(key, name, found, type, data, error)) return false;
  if (!found) return true;
  uint64_t number = 0;
  bool valid = false;
  if (type == REG_DWORD && data.size() == 4) {
    for (int i = 3; i >= 0; --i) number = (number << 8) | data[static_cast<size_t>(i)];
    valid = true;
  } else if (type == REG_SZ) {
    const std::u16string text = Utf16FromBytes(data);
    valid = !text.empty();
    for (char16_t unit : text) {
      if (unit < u'0' || unit > u'9') valid = false;
      if (number <= high) number = number * 10 + static_cast<uint64_t>(unit - u'0');
    }
  }
  if (!valid || number < low || number > high) {
    error = "the registry value " + ValueName(name) + " is not valid; it must be a REG_DWORD or " +
            "REG_SZ decimal digits from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  out = static_cast<int>(number);
  return true;
}

bool ReadRoot(HKEY key, std::string& root, std::string& error) {
  bool found = false;
  DWORD type = REG_NONE;
  Bytes data;
  if (!Read(key, kRoot, found, type, data, error)) return false;
  if (!found) return true;
  const std::string text = type == REG_SZ ? WideToUtf8(Utf16ToWide(Utf16FromBytes(data))) : "";
  if (text.empty() || text.front() != '/') {
    error = "the registry value " + ValueName(kRoot) +
            " is not valid; it must be a REG_SZ absolute folder";
    return false;
  }
  root = text;
  return true;
}

}  // namespace

std::optional<WebSettings> ReadWebSettings(std::string& error) {
  Key key;
  const LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWebKey, 0, KEY_QUERY_VALUE, &key.key);
  if (rc != ERROR_SUCCESS) key.key = nullptr;
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    error = Failure(std::string("cannot open ") + kKeyName, rc);
    return std::nullopt;
  }
  WebSettings settings;
  int enabled = 1;
  if (!ReadNumber(key.key, kEnabled, 0, 1, enabled, error) ||
      !ReadNumber(key.key, kPort, 1, kMaxPort, settings.port, error) ||
      !ReadRoot(key.key, settings.root, error)) {
    return std::nullopt;
  }
  settings.enabled = enabled != 0;
  return settings;
}

bool StoreDefaultWebSettings(std::string& error) {
  LONG rc = RegBeginTransaction();
  if (rc != ERROR_SUCCESS) {
    error = Failure(std::string("cannot write ") + kKeyName, rc);
    return false;
  }
  Key key;
  rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWebKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key.key, nullptr);
  const WebSettings defaults;
  struct Default {
    const wchar_t* name;
    DWORD type;
    Bytes data;
  };
  const Default values[] = {
      {kEnabled, REG_DWORD, Bytes{1, 0, 0, 0}},
      {kRoot, REG_SZ, Utf16zBytes(WideToUtf16(Utf8ToWide(defaults.root)))},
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
    error = Failure(std::string("cannot store the defaults of ") + kKeyName, rc);
    RegRollbackTransaction();
    return false;
  }
  rc = RegCommitTransaction();
  if (rc != ERROR_SUCCESS) {
    error = Failure(std::string("cannot write ") + kKeyName, rc);
    return false;
  }
  return true;
}

}  // namespace platform
