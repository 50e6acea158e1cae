// The device root: chosen once (the registry's value, else the default) and
// made, with every missing folder above it, the first time it is used.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/fs/DevicePath.h"
#include "platform/fs/FileSystem.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"

namespace platform {

namespace {

std::mutex rootLock;
std::string chosenRoot;  // empty until chosen

// The registry's "Root", when it is a REG_SZ naming an absolute folder.
std::string RegistryRoot() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\FileSystem", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return {};
  }
  DWORD type = REG_NONE;
  DWORD size = 0;
  std::vector<BYTE> data;
  LONG rc = RegQueryValueExW(key, L"Root", nullptr, &type, nullptr, &size);
  if (rc == ERROR_SUCCESS) {
    data.resize(size + 1);
    rc = RegQueryValueExW(key, L"Root", nullptr, &type, data.data(), &size);
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
  // UTF-16 little-endian, up to its terminator.
  std::u16string units;
  for (DWORD i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    units += unit;
  }
  std::wstring wide;
  if (!fs::ToCodePoints(units, wide)) return {};
  std::string root = WideToUtf8(wide);
  return root.starts_with("/") ? root : std::string();
}

std::string DefaultRoot() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/quillora/device";
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != 0) {
    home = env;
  } else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr) {
    home = user->pw_dir;
  }
  return home + "/.local/share/quillora/device";
}

// mkdir -p with mode 0700 for every folder it makes.
void MakeFolders(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return;
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (slash == std::string::npos) return;
  }
}

}  // namespace

void SetDeviceRoot(const std::string& hostFolder) {
  std::lock_guard<std::mutex> hold(rootLock);
  chosenRoot = hostFolder;
}

std::string DeviceRoot() {
  std::string root;
  {
    std::lock_guard<std::mutex> hold(rootLock);
    if (chosenRoot.empty()) {
      chosenRoot = RegistryRoot();
      if (chosenRoot.empty()) chosenRoot = DefaultRoot();
    }
    root = chosenRoot;
  }
  MakeFolders(root);
  return root;
}

}  // namespace platform
