// Arbitrary stored values under the settings key, read by the settings load
// as the program reads them at start. The hive is a private one; each input
// first removes the key, then stores its records:
//   flags: bit 0 the key is left out, bit 1 the load is the start's load
//          (defaults stored when a value is missing), then per record
//   name index (one of the seven values or another name), type, length, data
//   (a record whose type byte has bit 7 set stores its data sealed, as the
//   password is stored).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "FuzzSupport.h"
#include "shell/QuilloraMainSettings.h"
#include "platform/protect/Protect.h"
#include "platform/registry/Registry.h"

namespace {

constexpr const wchar_t* kNames[] = {L"ufreq",    L"sname",    L"port", L"security",
                                     L"encoding", L"password", L"log",  L"other"};

void Setup() {
  static bool done = [] {
    const auto config = fuzzsupport::Scratch() / "config";
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    platform::SetRegistryHivePath((fuzzsupport::Scratch() / "settings.db").string());
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Setup();
  using namespace platform;
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, quillora::kSettingsKey);
  const uint8_t flags = data[0];
  if (!(flags & 1)) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, quillora::kSettingsKey, 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      std::abort();
    }
    size_t at = 1;
    while (at + 3 <= size) {
      const wchar_t* name = kNames[data[at] % std::size(kNames)];
      const uint8_t type = data[at + 1];
      const size_t length = std::min<size_t>(data[at + 2], size - at - 3);
      const uint8_t* bytes = data + at + 3;
      at += 3 + length;
      static const BYTE kNone = 0;
      if (type & 0x80) {
        DATA_BLOB plain{static_cast<DWORD>(length), const_cast<BYTE*>(length ? bytes : &kNone)};
        DATA_BLOB sealed{};
        if (!CryptProtectData(&plain, nullptr, nullptr, nullptr, nullptr, 0, &sealed)) continue;
        RegSetValueExW(key, name, 0, type & 0x7F, sealed.pbData, sealed.cbData);
        LocalFree(sealed.pbData);
      } else {
        RegSetValueExW(key, name, 0, type, length ? bytes : &kNone, static_cast<DWORD>(length));
      }
    }
    RegCloseKey(key);
  }
  if (flags & 2) {
    quillora::LoadOrStoreDefaults(nullptr);
  } else {
    quillora::LoadConfiguration(nullptr);
  }
  return 0;
}
