// The browser viewer's settings under HKLM\System\Web on a private hive: the
// defaults, each stored value or the error that names it, and the defaults a
// first run stores.
#include "platform/display/WebSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TempHive.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"

namespace platform {
namespace {

using Bytes = std::vector<BYTE>;

// Stores raw values under kWebKey in a temporary hive, then checks the settings ReadWebSettings
// returns or the value its error names. Store adds to the key that is there, so the table test
// calls Clear before each case. The second test runs the storing of defaults over a partly filled
// key, then looks at the key directly to see which values were added.
Bytes Sz(std::u16string_view text) { return Utf16zBytes(text); }

// Low byte first, as a REG_DWORD is laid out: Dword(8080) gives 90 1F 00 00.
Bytes Dword(uint32_t n) {
  return {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16),
          static_cast<BYTE>(n >> 24)};
}

struct Value {
  const wchar_t* name;
  DWORD type;
  Bytes data;
};

class WebSettingsTest : public TempHive {
 protected:
  // An empty list still creates the key, so the "nothing stored" case reads a key that exists
  // without values.
  void Store(const std::vector<Value>& values) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWebKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const Value& v : values) {
      EXPECT_EQ(RegSetValueExW(key, v.name, 0, v.type, v.data.data(),
                               static_cast<DWORD>(v.data.size())),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }
  // The result is dropped because the key may not exist yet, as on the first pass of the table.
  void Clear() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kWebKey); }
};

TEST_F(WebSettingsTest, EachStoredValueGivesItsSettingOrAnErrorNamingIt) {
  struct Case {
    const char* what;
    std::vector<Value> stored;
    // Decides which columns count: the settings when true, only the named value when false.
    bool valid;
    bool enabled;
    int port;
    std::string root;
    const char* named;  // the value an error names
  };
  // A stored port runs from 1 to 65535, as a number or as digits. Port 0 is the result when none
  // is stored, yet a stored 0 is refused.
  const Case cases[] = {
      {"nothing stored", {}, true, true, 0, kDefaultWebRoot, nullptr},
      {"all three",
       {{L"Enabled", REG_DWORD, Dword(0)},
        {L"Port", REG_DWORD, Dword(8080)},
        {L"Root", REG_SZ, Sz(u"/srv/novnc")}},
       true, false, 8080, "/srv/novnc", nullptr},
      {"typed as text", {{L"Enabled", REG_SZ, Sz(u"1")}, {L"Port", REG_SZ, Sz(u"65535")}}, true,
       true, 65535, kDefaultWebRoot, nullptr},
      {"enabled 2", {{L"Enabled", REG_DWORD, Dword(2)}}, false, false, 0, "", "Enabled"},
      {"port 0", {{L"Port", REG_DWORD, Dword(0)}}, false, false, 0, "", "Port"},
      {"port 65536", {{L"Port", REG_SZ, Sz(u"65536")}}, false, false, 0, "", "Port"},
      {"port as words", {{L"Port", REG_SZ, Sz(u"http")}}, false, false, 0, "", "Port"},
      {"port as binary", {{L"Port", REG_BINARY, Bytes{1, 2}}}, false, false, 0, "", "Port"},
      {"a relative root", {{L"Root", REG_SZ, Sz(u"novnc")}}, false, false, 0, "", "Root"},
      {"a root of another type", {{L"Root", REG_DWORD, Dword(1)}}, false, false, 0, "", "Root"},
  };
  for (const Case& c : cases) {
    Clear();
    Store(c.stored);
    std::string error;
    const auto settings = ReadWebSettings(error);
    // Stops the test on a mismatch, before the code below could look into settings that are not
    // there.
    ASSERT_EQ(settings.has_value(), c.valid) << c.what << ": " << error;
    if (c.valid) {
      EXPECT_EQ(settings->enabled, c.enabled) << c.what;
      EXPECT_EQ(settings->port, c.port) << c.what;
      EXPECT_EQ(settings->root, c.root) << c.what;
    } else {
      // Only the value's path is checked, not the whole message. The name is null in valid rows,
      // so it may be used in this branch only.
      EXPECT_NE(error.find(std::string("HKLM\\System\\Web\\") + c.named), std::string::npos)
          << c.what << ": " << error;
    }
  }
}

TEST_F(WebSettingsTest, AFirstRunStoresEnabledAndRootAndKeepsWhatIsThere) {
  Store({{L"Root", REG_SZ, Sz(u"/srv/novnc")}});
  std::string error;
  ASSERT_TRUE(StoreDefaultWebSettings(error)) << error;
  const auto settings = ReadWebSettings(error);
  ASSERT_TRUE(settings) << error;
  EXPECT_TRUE(settings->enabled);
  EXPECT_EQ(settings->port, 0);  // left to follow the display
  EXPECT_EQ(settings->root, "/srv/novnc");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWebKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = REG_NONE;
  // With no data buffer the query reports just type and size, enough to tell that a value exists.
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"Enabled", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  // Port is left out on purpose: a stored 0 would be refused by the next read, as the table above
  // shows.
  EXPECT_EQ(RegQueryValueExW(key, L"Port", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

}  // namespace
}  // namespace platform
