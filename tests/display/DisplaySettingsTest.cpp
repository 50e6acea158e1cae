// The display settings under HKLM\System\Display on a private hive: what each
// stored value resolves to, the order of the overrides, the defaults stored
// on a first run and a hive that cannot be read.
#include "platform/display/DisplaySettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "TempHive.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"

namespace platform {
namespace {

using Bytes = std::vector<BYTE>;

// Writes raw registry values into a temporary hive and checks what the display readers make of
// them, in the tables down to the exact error text. Sz and Dword build the stored bytes, Store
// writes them under kDisplayKey, and Get reads them back through the registry calls alone, apart
// from the code under test. Stored values last through a test and Store adds to a key that is
// already there, so a test that needs a clean start deletes the key first. The later tests lay
// flags and the device variable over the stored values, and the last one replaces the hive file
// itself.
Bytes Sz(std::u16string_view text) { return Utf16zBytes(text); }

// Spells the number out low byte first, the layout of a REG_DWORD, whatever the host's own byte
// order: Dword(320) gives 40 01 00 00.
Bytes Dword(uint32_t n) {
  return {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16),
          static_cast<BYTE>(n >> 24)};
}

// Type and bytes are given apart so that a case can store a pair that does not fit together, such
// as a REG_DWORD of two bytes.
struct Value {
  const wchar_t* name;
  DWORD type;
  Bytes data;
};

// The initial values double as the answer for a missing key, which Get returns untouched.
struct Read {
  DWORD type = REG_NONE;
  Bytes data;
};

class DisplaySettingsTest : public TempHive {
 protected:
  // Creates the key or opens the one there, so values from an earlier call stay unless they are
  // named again. An empty list still leaves an empty key behind. The ASSERT ends only this
  // function: the calling test goes on after a failure here.
  void Store(const std::vector<Value>& values) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDisplayKey, 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const Value& v : values) {
      // EXPECT, not ASSERT: a failed write is reported, but the loop still runs on to RegCloseKey
      // and the handle does not leak.
      EXPECT_EQ(RegSetValueExW(key, v.name, 0, v.type, v.data.data(),
                               static_cast<DWORD>(v.data.size())),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }

  // The value as stored; type REG_NONE and no data when it is missing.
  Read Get(const wchar_t* name) {
    Read read;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDisplayKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return read;
    }
    BYTE buffer[64];
    // Goes in as the room in the buffer and comes back as the length of the value, which is what
    // the copy below takes. A value longer than 64 bytes fails the query and leaves the data
    // empty.
    DWORD size = sizeof buffer;
    if (RegQueryValueExW(key, name, nullptr, &read.type, buffer, &size) == ERROR_SUCCESS) {
      read.data.assign(buffer, buffer + size);
    }
    RegCloseKey(key);
    return read;
  }
};

// The tail of the expected messages. They are compared whole, so a change of wording in the reader
// has to be made here too.
constexpr const char* kBackendWants =
    "; it must be REG_SZ text \"auto\", \"virtual\", \"x11\" or \"fbdev\"";
constexpr const char* kSideWants =
    "; it must be a REG_DWORD or REG_SZ decimal digits from 1 to 8192";

TEST_F(DisplaySettingsTest, EachStoredValueGivesItsSettingOrAnErrorNamingIt) {
  struct Case {
    const char* what;
    std::vector<Value> stored;
    // Compared only in rows without an error; in the others the kind and the two sizes are
    // fillers.
    DeviceKind kind;
    int width;
    int height;
    std::string error;  // empty: the settings above
  };
  // A full message is prefix, offending value and tail. Numbers appear bare and texts in quotes,
  // while a wrong type is named instead of its content: "holds 0", "holds \"0\"", "holds a
  // REG_BINARY".
  const std::string backend = "the registry value HKLM\\System\\Display\\Backend holds ";
  const std::string width = "the registry value HKLM\\System\\Display\\Width holds ";
  const std::string height = "the registry value HKLM\\System\\Display\\Height holds ";
  // Some rows guard against particular slips. U+0131 has the low byte 0x31, the digit 1, so
  // cutting characters to 8 bits would turn that text into "x11". The 8-bit bytes 78 31 31 00 pair
  // up as the UTF-16 units 0x3178 and 0x0031, hence the odd text in its error.
  // 18446744073709551617 is 2^64 + 1 and would wrap to a valid 1 in 64 bits. "0768" is decimal
  // despite its leading zero, and the lower-case "backend" shows that value names ignore case.
  const Case cases[] = {
      {"no key", {}, DeviceKind::kAuto, 240, 320, ""},
      {"virtual", {{L"Backend", REG_SZ, Sz(u"virtual")}}, DeviceKind::kVirtual, 240, 320, ""},
      {"x11 in capitals", {{L"Backend", REG_SZ, Sz(u"X11")}}, DeviceKind::kX11, 240, 320, ""},
      {"fbdev", {{L"backend", REG_SZ, Sz(u"fbdev")}}, DeviceKind::kFbdev, 240, 320, ""},
      {"auto", {{L"Backend", REG_SZ, Sz(u"Auto")}}, DeviceKind::kAuto, 240, 320, ""},
      {"no final zero", {{L"Backend", REG_SZ, {'x', 0, '1', 0, '1', 0}}}, DeviceKind::kX11, 240,
       320, ""},
      {"unknown text", {{L"Backend", REG_SZ, Sz(u"screen")}}, DeviceKind::kAuto, 0, 0,
       backend + "\"screen\"" + kBackendWants},
      {"empty text", {{L"Backend", REG_SZ, Sz(u"")}}, DeviceKind::kAuto, 0, 0,
       backend + "\"\"" + kBackendWants},
      {"text with a blank", {{L"Backend", REG_SZ, Sz(u"x11 ")}}, DeviceKind::kAuto, 0, 0,
       backend + "\"x11 \"" + kBackendWants},
      {"not ASCII", {{L"Backend", REG_SZ, Sz(u"x\u0131\u0131")}}, DeviceKind::kAuto, 0, 0,
       backend + "\"x\u0131\u0131\"" + kBackendWants},
      {"8-bit text", {{L"Backend", REG_SZ, {'x', '1', '1', 0}}}, DeviceKind::kAuto, 0, 0,
       backend + "\"\u31781\"" + kBackendWants},
      {"a number", {{L"Backend", REG_DWORD, Dword(1)}}, DeviceKind::kAuto, 0, 0,
       backend + "a REG_DWORD" + kBackendWants},
      {"expandable text", {{L"Backend", REG_EXPAND_SZ, Sz(u"x11")}}, DeviceKind::kAuto, 0, 0,
       backend + "a REG_EXPAND_SZ" + kBackendWants},
      {"size as numbers",
       {{L"Width", REG_DWORD, Dword(800)}, {L"Height", REG_DWORD, Dword(600)}},
       DeviceKind::kAuto, 800, 600, ""},
      {"size as digits", {{L"Width", REG_SZ, Sz(u"1024")}, {L"Height", REG_SZ, Sz(u"0768")}},
       DeviceKind::kAuto, 1024, 768, ""},
      {"the bounds", {{L"Width", REG_SZ, Sz(u"8192")}, {L"Height", REG_DWORD, Dword(1)}},
       DeviceKind::kAuto, 8192, 1, ""},
      {"width 0", {{L"Width", REG_DWORD, Dword(0)}}, DeviceKind::kAuto, 0, 0,
       width + "0" + kSideWants},
      {"height past the bound", {{L"Height", REG_DWORD, Dword(8193)}}, DeviceKind::kAuto, 0, 0,
       height + "8193" + kSideWants},
      {"the largest number", {{L"Width", REG_DWORD, Dword(0xFFFFFFFF)}}, DeviceKind::kAuto, 0, 0,
       width + "4294967295" + kSideWants},
      {"digits that would overflow", {{L"Width", REG_SZ, Sz(u"18446744073709551617")}},
       DeviceKind::kAuto, 0, 0, width + "\"18446744073709551617\"" + kSideWants},
      {"digits and a letter", {{L"Height", REG_SZ, Sz(u"12a")}}, DeviceKind::kAuto, 0, 0,
       height + "\"12a\"" + kSideWants},
      {"a sign", {{L"Width", REG_SZ, Sz(u"-5")}}, DeviceKind::kAuto, 0, 0,
       width + "\"-5\"" + kSideWants},
      {"no digits", {{L"Width", REG_SZ, Sz(u"")}}, DeviceKind::kAuto, 0, 0,
       width + "\"\"" + kSideWants},
      {"digits 0", {{L"Width", REG_SZ, Sz(u"0")}}, DeviceKind::kAuto, 0, 0,
       width + "\"0\"" + kSideWants},
      {"binary", {{L"Width", REG_BINARY, Dword(300)}}, DeviceKind::kAuto, 0, 0,
       width + "a REG_BINARY" + kSideWants},
      {"a short number", {{L"Height", REG_DWORD, {0x40, 0x01}}}, DeviceKind::kAuto, 0, 0,
       height + "a REG_DWORD of 2 bytes" + kSideWants},
      {"a 64-bit number", {{L"Width", REG_QWORD, {0x40, 1, 0, 0, 0, 0, 0, 0}}},
       DeviceKind::kAuto, 0, 0, width + "a REG_QWORD" + kSideWants},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Store only adds, so without this the values of the previous case would leak into the next.
    // The result is ignored because on the first pass there is no key to delete.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kDisplayKey);
    Store(c.stored);
    // Store has just created an empty key; removing it makes the "no key" case test a key that is
    // really absent.
    if (c.stored.empty()) RegDeleteKeyW(HKEY_LOCAL_MACHINE, kDisplayKey);
    std::string error;
    const auto settings = ReadDisplaySettings(error);
    if (!c.error.empty()) {
      EXPECT_FALSE(settings);
      EXPECT_EQ(error, c.error);
      // There are no settings to look into after an expected error.
      continue;
    }
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->kind, c.kind);
    EXPECT_EQ(settings->width, c.width);
    EXPECT_EQ(settings->height, c.height);
  }
}

// The mode can be read alone or as part of the full settings, and both ways have to agree on the
// value and on the error.
TEST_F(DisplaySettingsTest, TheUpdateModeIsScreenUnlessChangedAndABadOneIsNamed) {
  struct Case {
    const char* what;
    std::vector<Value> stored;
    DisplayUpdates updates;
    std::string error;  // empty: the mode above
  };
  const std::string holds = "the registry value HKLM\\System\\Display\\Updates holds ";
  const std::string wants = "; it must be REG_SZ text \"screen\" or \"changed\"";
  const Case cases[] = {
      {"missing", {{L"Backend", REG_SZ, Sz(u"virtual")}}, DisplayUpdates::kScreen, ""},
      {"screen", {{L"Updates", REG_SZ, Sz(u"screen")}}, DisplayUpdates::kScreen, ""},
      {"changed", {{L"Updates", REG_SZ, Sz(u"changed")}}, DisplayUpdates::kChanged, ""},
      {"in capitals, any case of name", {{L"updates", REG_SZ, Sz(u"CHANGED")}},
       DisplayUpdates::kChanged, ""},
      {"bad text", {{L"Updates", REG_SZ, Sz(u"tiles")}}, DisplayUpdates::kScreen,
       holds + "\"tiles\"" + wants},
      {"a number", {{L"Updates", REG_DWORD, Dword(1)}}, DisplayUpdates::kScreen,
       holds + "a REG_DWORD" + wants},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kDisplayKey);
    Store(c.stored);
    std::string error;
    const auto updates = ReadDisplayUpdates(error);
    // Shares the error string with the call above, so the exact comparison below also fails if
    // this call appends to the earlier message.
    const auto settings = ReadDisplaySettings(error);
    if (!c.error.empty()) {
      EXPECT_FALSE(updates);
      EXPECT_FALSE(settings);
      EXPECT_EQ(error, c.error);
      // The device is chosen all the same: the mode is the server's.
      EXPECT_TRUE(ResolveDisplayChoice({}, nullptr, error)) << error;
      continue;
    }
    ASSERT_TRUE(updates) << error;
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(*updates, c.updates);
    EXPECT_EQ(settings->updates, c.updates);
  }
  // The "missing" case has a key without Updates; here the key itself is gone, and the mode is
  // still the default.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kDisplayKey);
  std::string error;
  EXPECT_EQ(ReadDisplayUpdates(error), DisplayUpdates::kScreen) << error;
}

TEST_F(DisplaySettingsTest, AFlagWinsOverTheVariableAndTheVariableOverTheRegistry) {
  // One stored set serves the whole table, since the loop below writes nothing. The width is a
  // number and the height is digits, so both forms pass through the resolving as well.
  Store({{L"Backend", REG_SZ, Sz(u"fbdev")},
         {L"Width", REG_DWORD, Dword(100)},
         {L"Height", REG_SZ, Sz(u"200")}});
  struct Case {
    const char* what;
    // In order: device, width, height, framebuffer path. An empty {} leaves that setting to the
    // next source.
    DisplayOverrides overrides;
    // Names a device only, so with it the size still comes from the registry. Null stands for a
    // variable that is not set.
    const char* variable;
    DeviceKind kind;
    int width;
    int height;
  };
  const Case cases[] = {
      {"the registry alone", {}, nullptr, DeviceKind::kFbdev, 100, 200},
      {"an empty variable is unset", {}, "", DeviceKind::kFbdev, 100, 200},
      {"the variable", {}, "x11", DeviceKind::kX11, 100, 200},
      {"the flag", {DeviceKind::kVirtual, {}, {}, "/dev/fb0"}, "x11", DeviceKind::kVirtual, 100,
       200},
      // The variable is not even read when the flag names the device.
      {"the flag over a bad variable", {DeviceKind::kAuto, {}, {}, "/dev/fb0"}, "screen",
       DeviceKind::kAuto, 100, 200},
      {"one side", {{}, 50, {}, "/dev/fb0"}, nullptr, DeviceKind::kFbdev, 50, 200},
      {"both sides", {{}, 50, 60, "/dev/fb0"}, nullptr, DeviceKind::kFbdev, 50, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const auto choice = ResolveDisplayChoice(c.overrides, c.variable, error);
    ASSERT_TRUE(choice) << error;
    EXPECT_EQ(choice->kind, c.kind);
    EXPECT_EQ(choice->width, c.width);
    EXPECT_EQ(choice->height, c.height);
  }

  std::string error;
  // A bad variable is an error, not a reason to fall back on the valid "fbdev" in the registry.
  EXPECT_FALSE(ResolveDisplayChoice({}, "screen", error));
  EXPECT_EQ(error, "QUILLORA_DEVICE=screen is not a device");

  // With only the path given, the device and size still resolve from the registry, and the path
  // reaches the choice unchanged.
  DisplayOverrides framebuffer;
  framebuffer.framebuffer = "/dev/fb1";
  const auto choice = ResolveDisplayChoice(framebuffer, nullptr, error);
  ASSERT_TRUE(choice) << error;
  EXPECT_EQ(choice->framebuffer, "/dev/fb1");
}

TEST_F(DisplaySettingsTest, AnOverriddenValueIsNotReadSoTheFlagsGetPastABadOne) {
  // Both values are invalid, so a call below can succeed only if it leaves alone the ones that are
  // overridden. Height is missing, which is valid and gives the default.
  Store({{L"Backend", REG_SZ, Sz(u"screen")}, {L"Width", REG_DWORD, Dword(0)}});
  std::string error;
  EXPECT_TRUE(ResolveDisplayChoice({DeviceKind::kVirtual, 10, {}, "/dev/fb0"}, nullptr, error))
      << error;
  EXPECT_TRUE(ResolveDisplayChoice({{}, 10, {}, "/dev/fb0"}, "x11", error)) << error;
  // The width still comes from the registry here, and it is not valid.
  EXPECT_FALSE(ResolveDisplayChoice({DeviceKind::kVirtual, {}, {}, "/dev/fb0"}, nullptr, error));
  EXPECT_NE(error.find("Display\\Width holds 0"), std::string::npos) << error;
}

TEST_F(DisplaySettingsTest, StoringTheDefaultsAddsOnlyWhatIsMissing) {
  std::string error;
  // Nothing has been stored in this test yet, so the four values read back below come from this
  // call.
  ASSERT_TRUE(StoreDefaultDisplaySettings(error)) << error;
  EXPECT_EQ(Get(L"Backend").type, REG_SZ);
  EXPECT_EQ(Get(L"Backend").data, Sz(u"auto"));
  EXPECT_EQ(Get(L"Width").type, REG_DWORD);
  EXPECT_EQ(Get(L"Width").data, Dword(240));
  EXPECT_EQ(Get(L"Height").type, REG_DWORD);
  EXPECT_EQ(Get(L"Height").data, Dword(320));
  EXPECT_EQ(Get(L"Updates").type, REG_SZ);
  EXPECT_EQ(Get(L"Updates").data, Sz(u"screen"));

  // A user's values stay, even one that is not valid: the error for it comes
  // when the settings are read, not a quiet repair.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kDisplayKey);
  Store({{L"Backend", REG_SZ, Sz(u"X11")}, {L"Width", REG_SZ, Sz(u"wide")}});
  ASSERT_TRUE(StoreDefaultDisplaySettings(error)) << error;
  // The second run finds the values the first one added and has to leave them, and the user's own,
  // as they are.
  ASSERT_TRUE(StoreDefaultDisplaySettings(error)) << error;
  EXPECT_EQ(Get(L"Backend").data, Sz(u"X11"));
  EXPECT_EQ(Get(L"Width").type, REG_SZ);
  EXPECT_EQ(Get(L"Width").data, Sz(u"wide"));
  EXPECT_EQ(Get(L"Height").data, Dword(320));
  // Backend "X11" is valid in capitals, so it is the kept width that makes the read fail.
  EXPECT_FALSE(ReadDisplaySettings(error));
  EXPECT_NE(error.find("Display\\Width holds \"wide\""), std::string::npos) << error;
}

TEST_F(DisplaySettingsTest, TheProgramsOneCallStoresTheDefaultsAndOpensTheDevice) {
  // Only the height is preset: the device should open 240 wide from the default and 100 high from
  // this value.
  Store({{L"Height", REG_DWORD, Dword(100)}});
  std::string error;
  const auto chosen = OpenConfiguredDisplay({DeviceKind::kVirtual, {}, {}, "/dev/fb0"}, true,
                                            error);
  ASSERT_TRUE(chosen) << error;
  EXPECT_EQ(chosen->kind, DeviceKind::kVirtual);
  EXPECT_EQ(chosen->device->Width(), 240);
  EXPECT_EQ(chosen->device->Height(), 100);
  // The flag chose the virtual device for this run, yet the stored value is the default: overrides
  // are not written to the hive.
  EXPECT_EQ(Get(L"Backend").data, Sz(u"auto"));
  EXPECT_EQ(Get(L"Height").data, Dword(100));

  // Without storeDefaults nothing is written.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kDisplayKey);
  ASSERT_TRUE(OpenConfiguredDisplay({DeviceKind::kVirtual, {}, {}, "/dev/fb0"}, false, error))
      << error;
  EXPECT_EQ(Get(L"Backend").type, REG_NONE);

  // 9000 is above the limit of 8192. Storing defaults does not replace it, and no flag gives a
  // width, so opening has to fail.
  Store({{L"Width", REG_DWORD, Dword(9000)}});
  EXPECT_FALSE(OpenConfiguredDisplay({DeviceKind::kVirtual, {}, {}, "/dev/fb0"}, true, error));
  EXPECT_NE(error.find("Display\\Width holds 9000"), std::string::npos) << error;
}

TEST_F(DisplaySettingsTest, AHiveThatIsNoDatabaseIsAnErrorNamingTheFile) {
  {
    // The inner scope closes the stream, so the bytes are in the file before Reopen makes the
    // registry use it.
    std::ofstream file(hive, std::ios::binary);
    file << std::string(4096, 'x');
  }
  Reopen();
  std::string error;
  EXPECT_FALSE(ReadDisplaySettings(error));
  EXPECT_NE(error.find("HKLM\\System\\Display"), std::string::npos) << error;
  EXPECT_NE(error.find(hive), std::string::npos) << error;
  // Cleared between calls, so that finding the path again proves the next call wrote it.
  error.clear();
  EXPECT_FALSE(StoreDefaultDisplaySettings(error));
  EXPECT_NE(error.find(hive), std::string::npos) << error;
  error.clear();
  // The variable settles the device, but width and height still need the registry, so the
  // unreadable hive is an error here.
  EXPECT_FALSE(ResolveDisplayChoice({}, "virtual", error));
  EXPECT_NE(error.find(hive), std::string::npos) << error;
  // With every value given, the registry is not needed.
  EXPECT_TRUE(ResolveDisplayChoice({DeviceKind::kVirtual, 10, 10, "/dev/fb0"}, nullptr, error));
}

}  // namespace
}  // namespace platform
