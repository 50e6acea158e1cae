#include "platform/display/StoredValues.h"

#include "platform/text/Text.h"

namespace platform {

std::string RegistryFailure(const std::string& what, LONG rc) {
  std::string why = RegLastErrorText();
  if (why.empty()) why = "error " + std::to_string(rc);
  return what + ": " + why;
}

bool ReadStoredValue(HKEY key, const char* keyShown, const wchar_t* name, StoredValue& value,
                     std::string& error) {
  value = StoredValue{};
  if (key == nullptr) return true;
  DWORD size = 0;
  LONG rc = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
  if (rc == ERROR_SUCCESS) {
    value.data.assign(size + 1, 0);  // never an empty buffer
    rc = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size);
  }
  if (rc == ERROR_FILE_NOT_FOUND) return true;
  if (rc != ERROR_SUCCESS) {
    error = RegistryFailure("cannot read " + std::string(keyShown) + "\\" + WideToUtf8(name), rc);
    return false;
  }
  value.data.resize(size);
  value.found = true;
  return true;
}

}  // namespace platform
