// Arbitrary bytes as the registry hive file: the registry opens it, walks
// both roots (sub-keys, values and their data, bounded in depth and count)
// and the settings load reads its key from it. A file that is no sound hive
// must make every call fail cleanly.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "shell/QuilloraMainSettings.h"
#include "platform/registry/Registry.h"

namespace {

using namespace platform;

constexpr int kMaxDepth = 6;
constexpr DWORD kMaxEntries = 32;

void Walk(HKEY key, int depth) {
  for (DWORD i = 0; i < kMaxEntries; ++i) {
    wchar_t name[256];
    DWORD nameChars = 256;
    DWORD type = 0;
    DWORD size = 0;
    const LONG rc = RegEnumValueW(key, i, name, &nameChars, nullptr, &type, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    std::vector<BYTE> bytes(size + 1);
    DWORD got = size;
    RegQueryValueExW(key, name, nullptr, &type, bytes.data(), &got);
  }
  if (depth >= kMaxDepth) return;
  for (DWORD i = 0; i < kMaxEntries; ++i) {
    wchar_t name[256];
    DWORD nameChars = 256;
    const LONG rc = RegEnumKeyExW(key, i, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    Walk(child, depth + 1);
    RegCloseKey(child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const auto config = fuzzsupport::Scratch() / "config";
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    return (fuzzsupport::Scratch() / "registry.db").string();
  }();
  // A fresh file every time, without what SQLite kept beside the last one.
  SetRegistryHivePath("");
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
  fuzzsupport::WriteFile(path, fuzzsupport::AsText(data, size));
  SetRegistryHivePath(path);

  Walk(HKEY_LOCAL_MACHINE, 0);
  Walk(HKEY_CURRENT_USER, 0);
  quillora::LoadConfiguration(nullptr);
  SetRegistryHivePath("");
  return 0;
}
