#include "ShellFixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "shell/QuilloraMainSettings.h"
#include "log/DebugLog.h"
#include "platform/Faults.h"
#include "platform/kernel/DebugOutput.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"
#include "platform/ui/Instance.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Resources.h"
#include "server/VNCServer.h"

namespace shelltest {

using namespace platform;

Bytes Sz(const std::string& ascii) {
  return Utf16zBytes(std::u16string(ascii.begin(), ascii.end()));
}

void ShellTest::SetUp() {
  std::string pattern = ::testing::TempDir() + "quillora-shell-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder = pattern;
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  previousFolder = here;
  // The debug log goes to the working directory.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  const std::string run = folder + "/run";
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  SetInstanceTimeout(5000);
  SetRegistryHivePath(folder + "/registry.db");
  SetRegistryBusyTimeout(5000);
  ResourceError error;
  ASSERT_TRUE(LoadResources(QUILLORA_RESOURCE_SOURCE, error)) << error.Describe();

  device = std::make_shared<VirtualDevice>(240, 320);
  SetCurrentDisplay(device);
  quillora::TheServer().SetLimits(quillora::ServerLimits{});
  quillora::gSettings = quillora::ServerSettings{};
  quillora::gDebugLogFlag = 1;
  HeadlessRenderer::Settings settings;
  // A script that never ends its dialog is closed instead of hanging.
  settings.idleLimit = std::chrono::seconds(20);
  user = std::make_shared<HeadlessRenderer>(settings);
  SetRenderer(user);
  ClearRecordedMessageBoxes();
  ClearRecordedDebugOutput();
  ResetFaults();
}

void ShellTest::TearDown() {
  ResetFaults();
  quillora::TheServer().Stop();
  SetRenderer(nullptr);
  UnregisterInstanceWindow();
  SetCurrentDisplay(nullptr);
  quillora::DebugClose();
  SetRegistryHivePath("");
  if (!previousFolder.empty()) (void)chdir(previousFolder.c_str());
}

void ShellTest::StoreSettings(const std::vector<std::pair<std::wstring, std::string>>& changes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, quillora::kSettingsKey, 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::vector<std::pair<std::wstring, std::string>> values = {
      {L"ufreq", "300"}, {L"port", "-5900"}, {L"security", "1"}, {L"encoding", "5"},
      {L"log", "1"}};
  for (const auto& change : changes) {
    bool replaced = false;
    for (auto& value : values) {
      if (value.first == change.first) {
        value.second = change.second;
        replaced = true;
      }
    }
    if (!replaced) values.push_back(change);
  }
  for (const auto& [name, text] : values) {
    const Bytes data = Sz(text);
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ, data.data(),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }
  const Bytes name = {'P', 'a', 'd', 0};
  ASSERT_EQ(RegSetValueExW(key, L"sname", 0, REG_SZ, name.data(), 4), ERROR_SUCCESS);
  // A plain password: the earlier form, which every load still reads.
  const Bytes password = {0};
  ASSERT_EQ(RegSetValueExW(key, L"password", 0, REG_SZ, password.data(), 1), ERROR_SUCCESS);
  RegCloseKey(key);
}

Bytes ShellTest::Stored(const wchar_t* name) const {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, quillora::kSettingsKey, 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return {};
  }
  DWORD type = 0;
  DWORD size = 0;
  Bytes data;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    data.resize(size);
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
      data.clear();
    }
  }
  RegCloseKey(key);
  return data;
}

std::string ShellTest::Log() const {
  std::ifstream in(folder + "/" + quillora::kDebugLogFileName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int ShellTest::RunEntry(quillora::EntryOptions options) {
  return quillora::QuilloraWinMain(nullptr, options);
}

void ShellTest::Choose(int item) {
  user->Key(VK_F1);
  for (int i = 0; i < item; ++i) user->Key(VK_DOWN);
  user->Key(VK_RETURN);
}

}  // namespace shelltest
