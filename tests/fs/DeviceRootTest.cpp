// The device root: the registry's "Root", else the XDG default, made on first use.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "TempHive.h"
#include "TempRoot.h"

namespace quillora::test {
namespace {

using namespace platform;

class DeviceRootChoice : public TempHive {
 protected:
  void SetUp() override {
    TempHive::SetUp();
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", (folder + "/home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    SetDeviceRoot("");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    SetDeviceRoot("");
    TempHive::TearDown();
  }
  void SetRegistryRoot(DWORD type, const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"System\\FileSystem", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::vector<BYTE> data;
    for (char16_t c : text + u'\0') {
      data.push_back(static_cast<BYTE>(c));
      data.push_back(static_cast<BYTE>(c >> 8));
    }
    ASSERT_EQ(RegSetValueExW(key, L"Root", 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
    SetDeviceRoot("");  // read the registry again
  }
  static bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(DeviceRootChoice, DefaultsFollowXdgDataHomeThenHome) {
  EXPECT_EQ(DeviceRoot(), folder + "/home/.local/share/quillora/device");
  EXPECT_TRUE(IsPrivateFolder(folder + "/home/.local/share/quillora/device"));
  EXPECT_TRUE(IsPrivateFolder(folder + "/home/.local"));
  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  SetDeviceRoot("");
  EXPECT_EQ(DeviceRoot(), folder + "/home/.local/share/quillora/device");
  ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  SetDeviceRoot("");
  EXPECT_EQ(DeviceRoot(), folder + "/data/quillora/device");
  EXPECT_TRUE(IsPrivateFolder(folder + "/data/quillora/device"));
}

TEST_F(DeviceRootChoice, TheRegistryNamesTheRootAndTheCallsWorkBelowIt) {
  const std::string mine = folder + "/mine/d\xC3\xA9j\xC3\xA0";
  SetRegistryRoot(REG_SZ, u"" + std::u16string(folder.begin(), folder.end()) + u"/mine/d\u00E9j\u00E0");
  EXPECT_EQ(DeviceRoot(), mine);
  EXPECT_TRUE(IsPrivateFolder(mine));
  EXPECT_TRUE(CreateDirectoryW(L"\\Made", nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(mine + "/Made"));
  // Another root named by the program wins until it is given up.
  SetDeviceRoot(folder + "/other");
  EXPECT_EQ(DeviceRoot(), folder + "/other");
  SetDeviceRoot("");
  EXPECT_EQ(DeviceRoot(), mine);
}

TEST_F(DeviceRootChoice, ARegistryValueThatNamesNoFolderIsPassedOver) {
  const std::string fallback = folder + "/home/.local/share/quillora/device";
  SetRegistryRoot(REG_DWORD, u"/somewhere");
  EXPECT_EQ(DeviceRoot(), fallback);
  SetRegistryRoot(REG_SZ, u"relative/root");
  EXPECT_EQ(DeviceRoot(), fallback);
  SetRegistryRoot(REG_SZ, std::u16string(u"/bad") + char16_t(0xD800));
  EXPECT_EQ(DeviceRoot(), fallback);
}

}  // namespace
}  // namespace quillora::test
