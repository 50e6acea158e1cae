// The settings store on a private hive: the stored bytes, the first run, the
// dialog mapping and its cuts, the reading rules and every write failure.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/QuilloraMainSettings.h"
#include "log/DebugLog.h"
#include "platform/Faults.h"
#include "platform/kernel/DebugOutput.h"
#include "platform/protect/Protect.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryFaults.h"
#include "platform/text/Text.h"
#include "platform/ui/Window.h"

namespace {

using namespace platform;
using quillora::gSettings;
using Bytes = std::vector<uint8_t>;

// REG_SZ data as UTF-16 with its zero unit, for texts of ASCII characters.
Bytes Sz(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

Bytes Ansi(const std::string& text, bool terminated = true) {
  Bytes out(text.begin(), text.end());
  if (terminated) out.push_back(0);
  return out;
}

struct Value {
  bool exists = false;
  DWORD type = REG_NONE;
  Bytes data;
};

Value ReadStored(const wchar_t* name) {
  Value v;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, quillora::kSettingsKey, 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return v;
  }
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
    v.data.assign(size + 1, 0);
    v.exists = RegQueryValueExW(key, name, nullptr, &v.type, v.data.data(), &size) ==
               ERROR_SUCCESS;
    v.data.resize(size);
  }
  RegCloseKey(key);
  return v;
}

void Store(const wchar_t* name, DWORD type, const Bytes& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, quillora::kSettingsKey, 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void Remove(const wchar_t* name) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, quillora::kSettingsKey, 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(key, name), ERROR_SUCCESS);
  RegCloseKey(key);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

Bytes Seal(const std::string& secret) {
  Bytes plain(secret.begin(), secret.end());
  plain.push_back(0);
  DATA_BLOB in{static_cast<DWORD>(secret.size()), plain.data()};
  DATA_BLOB out{0, nullptr};
  EXPECT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  Bytes sealed(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

// The secret inside a stored "password"; nullopt-like flag when it cannot be opened.
bool Unseal(const Bytes& sealed, std::string& secret) {
  Bytes copy = sealed;
  copy.push_back(0);
  DATA_BLOB in{static_cast<DWORD>(sealed.size()), copy.data()};
  DATA_BLOB out{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return false;
  secret.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return true;
}

// What the dialog's controls show.
struct Shown {
  std::wstring name, display, password;
  bool passwordBox = false, logBox = false;
  LRESULT line = LB_ERR;
};

std::wstring TextOf(HWND dialog, int id) {
  wchar_t buffer[256] = {};
  GetWindowTextW(GetDlgItem(dialog, id), buffer, 256);
  return buffer;
}

Shown Look(HWND dialog) {
  Shown s;
  s.name = TextOf(dialog, quillora::kNameField);
  s.display = TextOf(dialog, quillora::kDisplayField);
  s.password = TextOf(dialog, quillora::kPasswordField);
  s.passwordBox = SendMessageW(GetDlgItem(dialog, quillora::kPasswordCheck), BM_GETCHECK, 0, 0) ==
                  static_cast<LRESULT>(BST_CHECKED);
  s.logBox = SendMessageW(GetDlgItem(dialog, quillora::kLogCheck), BM_GETCHECK, 0, 0) ==
             static_cast<LRESULT>(BST_CHECKED);
  s.line = SendMessageW(GetDlgItem(dialog, quillora::kEncodingList), LB_GETCURSEL, 0, 0);
  return s;
}

void Type(HWND dialog, int id, const std::wstring& text) {
  SetWindowTextW(GetDlgItem(dialog, id), text.c_str());
}

void Check(HWND dialog, int id, bool on) {
  SendMessageW(GetDlgItem(dialog, id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

// The main dialog's settings controls; the bare one stands for the Connect To
// dialog, which has none of them.
DialogTemplate SettingsTemplate(bool withControls) {
  const DWORD edit = WS_BORDER | ES_AUTOHSCROLL;
  DialogTemplate t{131, 200, L"MS Sans Serif", 8, WS_VISIBLE, L"", {}};
  if (!withControls) {
    t.controls.push_back({ControlKind::Edit, 1200, L"", 5, 5, 60, 10, edit, 0});
    return t;
  }
  t.controls = {
      {ControlKind::Edit, quillora::kNameField, L"", 35, 40, 40, 10, edit, 0},
      {ControlKind::Edit, quillora::kDisplayField, L"", 35, 55, 40, 10, edit, 0},
      {ControlKind::ListBox, quillora::kEncodingList, L"", 5, 70, 90, 10, LBS_NOTIFY, 0},
      {ControlKind::CheckBox, quillora::kPasswordCheck, L"Password:", 5, 85, 45, 10,
       BS_AUTOCHECKBOX, 0},
      {ControlKind::Edit, quillora::kPasswordField, L"", 60, 85, 40, 10, edit | ES_PASSWORD, 0},
      {ControlKind::CheckBox, quillora::kLogCheck, L"Log", 5, 100, 90, 10, BS_AUTOCHECKBOX, 0},
  };
  return t;
}

std::function<void(HWND)>& Body() {
  static std::function<void(HWND)> body;
  return body;
}

INT_PTR SettingsProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return FALSE;
  HWND list = GetDlgItem(dialog, quillora::kEncodingList);
  if (list != nullptr) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"HEXTILE"));
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"RAW"));
  }
  Body()(dialog);
  EndDialog(dialog, 0);
  return TRUE;
}

// Runs body inside a live dialog, as the dialog initialisation would.
void WithDialog(std::function<void(HWND)> body, bool withControls = true) {
  Body() = std::move(body);
  const DialogTemplate t = SettingsTemplate(withControls);
  ASSERT_EQ(DialogBoxIndirectParamW(nullptr, &t, nullptr, SettingsProc, 0), 0);
  Body() = nullptr;
}

// What the dialog shows once `load` has filled it.
Shown ShownAfter(const std::function<void(HWND)>& load) {
  Shown shown;
  WithDialog([&](HWND dialog) {
    load(dialog);
    shown = Look(dialog);
  });
  return shown;
}

Shown ShownAfterLoad() {
  return ShownAfter([](HWND dialog) { EXPECT_TRUE(quillora::LoadConfiguration(dialog)); });
}

void ExpectShown(const Shown& actual, const Shown& expected) {
  EXPECT_EQ(actual.name, expected.name);
  EXPECT_EQ(actual.display, expected.display);
  EXPECT_EQ(actual.password, expected.password);
  EXPECT_EQ(actual.passwordBox, expected.passwordBox);
  EXPECT_EQ(actual.logBox, expected.logBox);
  EXPECT_EQ(actual.line, expected.line);
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "quillora-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    SetRegistryHivePath(folder + "/registry.db");
    SetRegistryBusyTimeout(5000);
    gSettings = quillora::ServerSettings{};
    quillora::gDebugLogFlag = 1;
    logPath = folder + "/log.txt";
    quillora::DebugOpenPath(logPath);
    ClearRecordedMessageBoxes();
    ClearRecordedDebugOutput();
  }
  void TearDown() override {
    ResetFaults();
    quillora::gDebugLogFlag = 1;
    quillora::DebugClose();
    SetRegistryHivePath("");
    std::filesystem::remove_all(folder);
  }
  std::string Log() const {
    std::ifstream in(logPath);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // A full set of stored values, none of them a default.
  void StoreAll() {
    Store(L"ufreq", REG_SZ, Sz("120"));
    Store(L"sname", REG_SZ, Ansi("Pocket"));
    Store(L"port", REG_SZ, Sz("3"));
    Store(L"security", REG_SZ, Sz("2"));
    Store(L"encoding", REG_SZ, Sz("0"));
    Store(L"password", REG_BINARY, Seal("secret"));
    Store(L"log", REG_SZ, Sz("1"));
  }
  void ExpectDefaultsStored() {
    EXPECT_EQ(ReadStored(L"ufreq").data, (Bytes{0x33, 0, 0x30, 0, 0x30, 0, 0, 0}));
    EXPECT_EQ(ReadStored(L"sname").data, Ansi("Smartphone"));
    EXPECT_EQ(ReadStored(L"sname").data.size(), 11u);
    EXPECT_EQ(ReadStored(L"port").data, (Bytes{0x30, 0, 0, 0}));
    EXPECT_EQ(ReadStored(L"security").data, Sz("1"));
    EXPECT_EQ(ReadStored(L"encoding").data, Sz("5"));
    EXPECT_EQ(ReadStored(L"log").data, (Bytes{0x30, 0, 0, 0}));
    for (const wchar_t* name : {L"ufreq", L"sname", L"port", L"security", L"encoding", L"log"}) {
      EXPECT_EQ(ReadStored(name).type, REG_SZ) << name;
    }
    const Value password = ReadStored(L"password");
    EXPECT_EQ(password.type, REG_BINARY);
    std::string secret = "x";
    EXPECT_TRUE(Unseal(password.data, secret));
    EXPECT_EQ(secret, "");
  }

  std::string folder;
  std::string logPath;
};

TEST_F(SettingsTest, AFirstRunStoresAndShowsTheDefaults) {
  const Shown shown = ShownAfter(quillora::LoadOrStoreDefaults);
  ExpectDefaultsStored();
  ExpectShown(shown, {L"Smartphone", L"0", L"", false, false, 0});  // line 0: HEXTILE
  EXPECT_EQ(quillora::gDebugLogFlag, 0);
  EXPECT_EQ(gSettings.uFreq, 300);
  EXPECT_EQ(gSettings.sName, "Smartphone");
  EXPECT_EQ(Log(), "#2 Config load failed\n\tuse default settings\n#4 Save config\n");
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  // The kernel debug output says plainly that no password guards it, and how to set one.
  const auto syslog = RecordedDebugOutput();
  ASSERT_EQ(syslog.size(), 1u);
  EXPECT_NE(syslog[0].find(L"first run"), std::wstring::npos);
  EXPECT_NE(syslog[0].find(L"no password"), std::wstring::npos);
  EXPECT_NE(syslog[0].find(L"port 5900"), std::wstring::npos);
  EXPECT_NE(syslog[0].find(L"tick \"Password:\""), std::wstring::npos);
}

TEST_F(SettingsTest, StoredSettingsLoadWithoutWritingAnything) {
  StoreAll();
  const Shown shown = ShownAfter(quillora::LoadOrStoreDefaults);
  EXPECT_EQ(gSettings.uFreq, 120);
  EXPECT_EQ(gSettings.sName, "Pocket");
  EXPECT_EQ(gSettings.display, 3);
  EXPECT_EQ(gSettings.security, 2);
  EXPECT_EQ(gSettings.encoding, 0);
  EXPECT_EQ(gSettings.password, "secret");
  EXPECT_EQ(quillora::gDebugLogFlag, 1);
  ExpectShown(shown, {L"Pocket", L"3", L"secret", true, true, 1});  // line 1: RAW
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(ReadStored(L"ufreq").data, Sz("120"));
}

const std::vector<const wchar_t*> kValueNames = {L"ufreq",    L"sname",    L"port", L"security",
                                                 L"encoding", L"password", L"log"};

// A key that is there but cannot be read whole: nothing stored changes, VNC
// Authentication stays on, every value that could be read is kept, and the
// report names what is wrong.
TEST_F(SettingsTest, ADamagedKeyIsReportedAndNeverOverwrittenNorOpened) {
  struct Case {
    std::string what;
    std::function<void()> damage;
    std::wstring problem;  // a part of the report; empty: the load itself succeeds
    bool passwordLost = false;
  };
  std::vector<Case> cases;
  for (const wchar_t* name : kValueNames) {
    cases.push_back({"missing " + WideToUtf8(name), [name] { Remove(name); },
                     std::wstring(L"\"") + name + L"\" is missing",
                     std::wstring(name) == L"password"});
  }
  // The sealed password opens no more (changed, or another key file): every
  // other value loads, and no password can match.
  cases.push_back({"password cannot be unprotected",
                   [] {
                     Bytes tampered = Seal("secret");
                     tampered.back() ^= 1;
                     Store(L"password", REG_BINARY, tampered);
                   },
                   L"", true});
  // A display whose port is no TCP port would serve another port than the
  // one stored (the number cut to 16 bits): it is refused, not wrapped.
  for (const char* display : {"59636", "70000", "-5901"}) {
    const int64_t port = 5900 + std::stoll(display);
    cases.push_back({std::string("port ") + display,
                     [display] { Store(L"port", REG_SZ, Sz(display)); },
                     L"\"port\" holds " + Utf8ToWide(display) + L": display " +
                         Utf8ToWide(display) + L" would listen on port " +
                         std::to_wstring(port) + L", which is no TCP port"});
  }
  cases.push_back({"two at once",
                   [] {
                     Remove(L"ufreq");
                     Remove(L"log");
                   },
                   L"\"ufreq\" is missing; \"log\" is missing"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreAll();
    c.damage();
    std::vector<Value> before;
    for (const wchar_t* name : kValueNames) before.push_back(ReadStored(name));
    gSettings = quillora::ServerSettings{};
    quillora::gDebugLogFlag = 1;
    quillora::DebugOpenPath(logPath);
    ClearRecordedDebugOutput();

    quillora::LoadResult result;
    WithDialog([&](HWND dialog) { result = quillora::LoadOrStoreDefaults(dialog); });
    EXPECT_EQ(result.outcome, c.problem.empty() ? quillora::LoadOutcome::kLoaded
                                                : quillora::LoadOutcome::kDamaged);
    EXPECT_FALSE(result.keyUnreadable);
    EXPECT_NE(result.problems.find(c.problem), std::wstring::npos) << WideToUtf8(result.problems);
    for (size_t i = 0; i < kValueNames.size(); ++i) {
      const Value now = ReadStored(kValueNames[i]);
      EXPECT_EQ(now.exists, before[i].exists) << WideToUtf8(kValueNames[i]);
      EXPECT_EQ(now.type, before[i].type) << WideToUtf8(kValueNames[i]);
      EXPECT_EQ(now.data, before[i].data) << WideToUtf8(kValueNames[i]);
    }
    EXPECT_EQ(gSettings.security, 2);
    EXPECT_EQ(gSettings.passwordUnusable, c.passwordLost);
    EXPECT_EQ(gSettings.password, c.passwordLost ? "" : "secret");
    // What could be read is kept.
    if (c.problem.find(L"sname") == std::wstring::npos) {
      EXPECT_EQ(gSettings.sName, "Pocket");
    }
    if (c.problem.find(L"port") == std::wstring::npos) {
      EXPECT_EQ(gSettings.display, 3);
    }
    const std::string log = Log();
    EXPECT_EQ(log.find("use default settings"), std::string::npos) << log;
    EXPECT_TRUE(RecordedMessageBoxes().empty());
    const auto syslog = RecordedDebugOutput();
    ASSERT_EQ(syslog.size(), 1u);
    if (c.problem.empty()) {
      EXPECT_EQ(log,
                "#2 Stored password could not be unprotected\n"
                "\tVNC Authentication refused until a new password is saved\n");
      EXPECT_NE(syslog[0].find(L"cannot be unprotected"), std::wstring::npos);
      continue;
    }
    EXPECT_NE(log.find("#2 Config load failed\n\t" + WideToUtf8(result.problems) +
                       "\n\tnothing stored was changed\n"),
              std::string::npos)
        << log;
    EXPECT_NE(syslog[0].find(result.problems), std::wstring::npos);
  }
}

// A hive file that is no hive: nothing can be read, nothing is written, and
// the record lets no viewer in unasked.
TEST_F(SettingsTest, AHiveThatCannotBeReadIsReportedAndLeftAsItIs) {
  struct Case {
    const char* what;
    std::string content;
  };
  const Case cases[] = {{"empty", ""}, {"garbage", std::string(5000, '\x5a')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string hive = folder + "/registry.db";
    std::filesystem::remove(hive);
    {
      std::ofstream out(hive, std::ios::binary);
      out << c.content;
    }
    SetRegistryHivePath(hive);
    gSettings = quillora::ServerSettings{};
    quillora::LoadResult result;
    WithDialog([&](HWND dialog) { result = quillora::LoadOrStoreDefaults(dialog); });
    EXPECT_EQ(result.outcome, quillora::LoadOutcome::kDamaged);
    EXPECT_TRUE(result.keyUnreadable);
    EXPECT_NE(result.problems.find(Utf8ToWide(hive)), std::wstring::npos)
        << WideToUtf8(result.problems);
    EXPECT_EQ(gSettings.security, 2);
    EXPECT_TRUE(gSettings.passwordUnusable);
    EXPECT_EQ(ReadFileBytes(hive), c.content);
    EXPECT_EQ(Log().find("use default settings"), std::string::npos);
    EXPECT_TRUE(RecordedMessageBoxes().empty());
  }
}

TEST_F(SettingsTest, SaveCutsTheFieldsAndStoresWhatTheDialogShows) {
  struct Case {
    std::wstring name, display, password;
    std::string storedName;
    const char* storedPort;
    std::string storedPassword;
  };
  const std::vector<Case> cases = {
      {L"ABCDEFGHIJKLM", L"0000000042", L"0123456789abcdefXYZ", "ABCDEFGHIJ", "4",
       "0123456789abcdef"},
      {L"Zehn-Zeich", L"42", L"short", "Zehn-Zeich", "42", "short"},
      // Characters, not bytes: ten non-ASCII characters stay whole in UTF-8.
      {L"\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc\u00df\u00e9\u00e8\u00ea\u00eb",
       L"7", L"p\u00e4sswort\u20ac", "\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc\u00df\u00e9\u00e8\u00ea",
       "7", "p\u00e4sswort\u20ac"},
      {L"", L"", L"", "", "0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "name " << c.storedName);
    bool saved = false;
    WithDialog([&](HWND dialog) {
      Type(dialog, quillora::kNameField, c.name);
      Type(dialog, quillora::kDisplayField, c.display);
      Type(dialog, quillora::kPasswordField, c.password);
      Check(dialog, quillora::kPasswordCheck, true);
      Check(dialog, quillora::kLogCheck, false);
      SendMessageW(GetDlgItem(dialog, quillora::kEncodingList), LB_SETCURSEL, 1, 0);
      saved = quillora::SaveConfiguration(dialog);
    });
    EXPECT_TRUE(saved);
    EXPECT_EQ(ReadStored(L"sname").data, Ansi(c.storedName));
    EXPECT_EQ(ReadStored(L"port").data, Sz(c.storedPort));
    EXPECT_EQ(ReadStored(L"security").data, Sz("2"));
    EXPECT_EQ(ReadStored(L"encoding").data, Sz("0"));
    EXPECT_EQ(ReadStored(L"log").data, Sz("0"));
    std::string secret;
    ASSERT_TRUE(Unseal(ReadStored(L"password").data, secret));
    EXPECT_EQ(secret, c.storedPassword);
    EXPECT_EQ(quillora::gDebugLogFlag, 0);
    quillora::gDebugLogFlag = 1;
  }
  EXPECT_TRUE(RecordedMessageBoxes().empty());
}

TEST_F(SettingsTest, SaveMapsTheBoxesAndTheListSelection) {
  struct Case {
    bool passwordBox, logBox;
    WPARAM line;  // -1: no selection
    const char* security;
    const char* encoding;
    const char* log;
  };
  const Case cases[] = {
      {false, true, 0, "1", "5", "1"},
      {true, false, 1, "2", "0", "0"},
      {false, false, static_cast<WPARAM>(-1), "1", "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    WithDialog([&](HWND dialog) {
      Check(dialog, quillora::kPasswordCheck, c.passwordBox);
      Check(dialog, quillora::kLogCheck, c.logBox);
      SendMessageW(GetDlgItem(dialog, quillora::kEncodingList), LB_SETCURSEL, c.line, 0);
      EXPECT_TRUE(quillora::SaveConfiguration(dialog));
    });
    EXPECT_EQ(ReadStored(L"security").data, Sz(c.security));
    EXPECT_EQ(ReadStored(L"encoding").data, Sz(c.encoding));
    EXPECT_EQ(ReadStored(L"log").data, Sz(c.log));
    EXPECT_EQ(ReadStored(L"ufreq").data, Sz("300"));  // no control: kept
  }
  EXPECT_EQ(Log(), "#4 Save config\n#4 Save config\n");  // the third save ran with logging off
}

// Any type and length reads by the same rules: only a missing value is
// damage (above).
TEST_F(SettingsTest, NumbersAreReadByTheReadingRules) {
  struct Case {
    const char* what;
    Bytes data;
    int32_t number;
    DWORD type = REG_SZ;
  };
  const std::vector<Case> cases = {
      {"plain", Sz("42"), 42},
      {"leading blanks", Sz(" \t 12"), 12},
      {"minus", Sz("-5"), -5},
      {"plus", Sz("+7"), 7},
      {"no digits", Sz("abc"), 0},
      {"sign only", Sz("-"), 0},
      {"stops at the first other character", Sz("12x3"), 12},
      {"blank after the sign", Sz("- 4"), 0},
      {"no terminator", Bytes{'5', 0, '6', 0}, 56},
      {"zero unit ends the text", Bytes{'1', 0, 0, 0, '2', 0}, 1},
      {"no range check", Sz("4294967297"), 1},
      {"8-bit digits are no UTF-16 digits", Ansi("777"), 0},
      {"empty data", Bytes{}, 0},
      {"odd length", Bytes{'3', 0, '4', 0, '9'}, 34},
      {"one byte", Bytes{'9'}, 0},
      {"a REG_DWORD is no text of digits", Bytes{2, 0, 0, 0}, 0, REG_DWORD},
      {"a REG_BINARY of UTF-16 digits", Sz("8"), 8, REG_BINARY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreAll();
    Store(L"port", c.type, c.data);
    std::wstring shown;
    WithDialog([&](HWND dialog) {
      EXPECT_TRUE(quillora::LoadConfiguration(dialog));
      shown = TextOf(dialog, quillora::kDisplayField);
    });
    EXPECT_EQ(gSettings.display, c.number);
    EXPECT_EQ(shown, std::to_wstring(c.number));
  }
}

TEST_F(SettingsTest, ValuesAreUsedAsRead) {
  struct Case {
    const wchar_t* name;
    Bytes data;
    std::function<void(const Shown&)> check;
  };
  const std::vector<Case> cases = {
      {L"ufreq", Sz("0"), [](const Shown&) { EXPECT_EQ(gSettings.uFreq, 0); }},
      {L"ufreq", Sz("-1"), [](const Shown&) { EXPECT_EQ(gSettings.uFreq, 0); }},
      {L"ufreq", Sz("5"), [](const Shown&) { EXPECT_EQ(gSettings.uFreq, 5); }},
      {L"encoding", Sz("0"), [](const Shown& s) {
         EXPECT_EQ(s.line, 1);
         EXPECT_EQ(gSettings.encoding, 0);
       }},
      {L"encoding", Sz("7"), [](const Shown& s) {
         EXPECT_EQ(s.line, 1);
         EXPECT_EQ(gSettings.encoding, 7);
       }},
      {L"encoding", Sz("hex"), [](const Shown& s) {
         EXPECT_EQ(s.line, 1);
         EXPECT_EQ(gSettings.encoding, 0);
       }},
      {L"encoding", Sz("5"), [](const Shown& s) { EXPECT_EQ(s.line, 0); }},
      {L"log", Sz("-1"), [](const Shown& s) { EXPECT_FALSE(s.logBox); }},
      {L"log", Sz("0"), [](const Shown& s) { EXPECT_FALSE(s.logBox); }},
      {L"log", Sz("2"), [](const Shown& s) {
         EXPECT_TRUE(s.logBox);
         EXPECT_EQ(quillora::gDebugLogFlag, 1);
       }},
      // Any number but 1 asks for VNC Authentication.
      {L"security", Sz("3"), [](const Shown& s) {
         EXPECT_TRUE(s.passwordBox);
         EXPECT_EQ(gSettings.security, 2);
       }},
      {L"security", Sz("0"), [](const Shown& s) {
         EXPECT_TRUE(s.passwordBox);
         EXPECT_EQ(gSettings.security, 2);
       }},
      {L"security", Sz("None"), [](const Shown&) { EXPECT_EQ(gSettings.security, 2); }},
      {L"security", Sz("1"), [](const Shown& s) { EXPECT_FALSE(s.passwordBox); }},
      // A stored name beyond the field's limit is shown whole.
      {L"sname", Ansi("A much longer name"), [](const Shown& s) {
         EXPECT_EQ(s.name, L"A much longer name");
       }},
      {L"sname", Ansi("Abc", false), [](const Shown& s) { EXPECT_EQ(s.name, L"Abc"); }},
      {L"sname", Bytes{'A', 'b', 0, 'c', 'd'}, [](const Shown& s) { EXPECT_EQ(s.name, L"Ab"); }},
      {L"sname", Ansi("Ger\xc3\xa4t"), [](const Shown& s) {
         EXPECT_EQ(s.name, L"Ger\u00e4t");
         EXPECT_EQ(gSettings.sName, "Ger\xc3\xa4t");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name);
    StoreAll();
    Store(c.name, REG_SZ, c.data);
    const Shown shown = ShownAfterLoad();
    c.check(shown);
  }
}

TEST_F(SettingsTest, TheNextSaveStoresWhatTheDialogShows) {
  StoreAll();
  Store(L"encoding", REG_SZ, Sz("7"));
  Store(L"sname", REG_SZ, Ansi("A much longer name"));
  WithDialog([](HWND dialog) {
    ASSERT_TRUE(quillora::LoadConfiguration(dialog));
    ASSERT_TRUE(quillora::SaveConfiguration(dialog));
  });
  EXPECT_EQ(ReadStored(L"encoding").data, Sz("0"));
  EXPECT_EQ(ReadStored(L"sname").data, Ansi("A much lon"));
}

TEST_F(SettingsTest, APlainPasswordIsReadAndStoredProtectedByTheNextSave) {
  StoreAll();
  Store(L"password", REG_SZ, Ansi("plain pw"));
  WithDialog([](HWND dialog) {
    ASSERT_TRUE(quillora::LoadConfiguration(dialog));
    EXPECT_EQ(TextOf(dialog, quillora::kPasswordField), L"plain pw");
    ASSERT_TRUE(quillora::SaveConfiguration(dialog));
  });
  EXPECT_EQ(gSettings.password, "plain pw");
  const Value stored = ReadStored(L"password");
  EXPECT_EQ(stored.type, REG_BINARY);
  EXPECT_EQ(std::string(stored.data.begin(), stored.data.end()).find("plain"), std::string::npos);
  std::string secret;
  ASSERT_TRUE(Unseal(stored.data, secret));
  EXPECT_EQ(secret, "plain pw");
}

TEST_F(SettingsTest, APasswordThatCannotBeUnprotectedIsUnusableUntilTheNextSave) {
  struct Case {
    const char* what;
    Bytes data;
  };
  Bytes tampered = Seal("secret");
  tampered.back() ^= 1;
  const std::vector<Case> cases = {{"changed", tampered}, {"too short", Bytes{1, 2, 3}},
                                   {"empty", Bytes{}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreAll();
    Store(L"password", REG_BINARY, c.data);
    quillora::gDebugLogFlag = 1;
    quillora::DebugOpenPath(logPath);
    const Shown shown = ShownAfterLoad();
    EXPECT_TRUE(quillora::gSettings.passwordUnusable);
    EXPECT_EQ(gSettings.password, "");
    EXPECT_EQ(shown.password, L"");
    // Every other value loaded.
    EXPECT_EQ(gSettings.sName, "Pocket");
    EXPECT_EQ(quillora::gDebugLogFlag, 1);
    EXPECT_NE(Log().find("#2 Stored password could not be unprotected\n"), std::string::npos);
    EXPECT_EQ(Log().find("secret"), std::string::npos);

    WithDialog([](HWND dialog) {
      Type(dialog, quillora::kPasswordField, L"new one");
      EXPECT_TRUE(quillora::SaveConfiguration(dialog));
    });
    EXPECT_FALSE(quillora::gSettings.passwordUnusable);
    std::string secret;
    ASSERT_TRUE(Unseal(ReadStored(L"password").data, secret));
    EXPECT_EQ(secret, "new one");
  }
}

// A stored password that cannot be opened may open again (the right key
// file back): only a password typed replaces it, never the empty field a
// save without typing (Shutdown) takes.
TEST_F(SettingsTest, AnUnusablePasswordIsReplacedOnlyByOneTyped) {
  StoreAll();
  Bytes tampered = Seal("secret");
  tampered.back() ^= 1;
  Store(L"password", REG_BINARY, tampered);
  WithDialog([](HWND dialog) {
    ASSERT_TRUE(quillora::LoadConfiguration(dialog));
    Type(dialog, quillora::kNameField, L"Renamed");
    EXPECT_TRUE(quillora::SaveConfiguration(dialog));
  });
  EXPECT_EQ(ReadStored(L"password").data, tampered);
  EXPECT_EQ(ReadStored(L"sname").data, Ansi("Renamed"));
  EXPECT_EQ(ReadStored(L"log").data, Sz("1"));  // the values after it are written
  EXPECT_TRUE(gSettings.passwordUnusable);
  EXPECT_EQ(gSettings.security, 2);
}

TEST_F(SettingsTest, AStoredSecurityOtherThanOneOrTwoIsNamedAndAsksForAPassword) {
  for (const char* stored : {"3", "0", "-1", "16"}) {
    SCOPED_TRACE(stored);
    StoreAll();
    Store(L"security", REG_SZ, Sz(stored));
    quillora::DebugOpenPath(logPath);
    ClearRecordedDebugOutput();
    EXPECT_TRUE(quillora::LoadConfiguration(nullptr));
    EXPECT_EQ(gSettings.security, 2);
    EXPECT_EQ(Log(), std::string("#2 Stored security ") + stored +
                         " is not 1 or 2\n\tVNC Authentication asked for\n");
    const auto syslog = RecordedDebugOutput();
    ASSERT_EQ(syslog.size(), 1u);
    EXPECT_NE(syslog[0].find(L"stored security " + Utf8ToWide(stored)), std::wstring::npos);
  }
  // A number stored as REG_DWORD (a slip with the reg tool) is no text of
  // digits: it reads as 0, which asks for a password too.
  StoreAll();
  Store(L"security", REG_DWORD, Bytes{1, 0, 0, 0});
  quillora::DebugOpenPath(logPath);
  EXPECT_TRUE(quillora::LoadConfiguration(nullptr));
  EXPECT_EQ(gSettings.security, 2);
  EXPECT_EQ(Log(), "#2 Stored security 0 is not 1 or 2\n\tVNC Authentication asked for\n");
}

// The n-th write fails: its box, false, the values before it hold the new
// data and the rest keep the old.
TEST_F(SettingsTest, EveryWriteFailureShowsItsBoxAndKeepsWhatWasWritten) {
  struct Case {
    int failAt;
    const wchar_t* text;
  };
  const Case cases[] = {
      {1, L"Could not set uFreq value"},    {2, L"Could not set sName value"},
      {3, L"Could not set port value"},     {4, L"Could not set security value"},
      {5, L"Could not set encoding value"}, {6, L"Could not set password value"},
      {7, L"Could not set log value"},
  };
  const std::vector<const wchar_t*> names = {L"ufreq",    L"sname",    L"port", L"security",
                                             L"encoding", L"password", L"log"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failAt);
    gSettings = quillora::ServerSettings{};
    ASSERT_TRUE(quillora::WriteConfiguration(false));
    std::vector<Bytes> before;
    for (const wchar_t* name : names) before.push_back(ReadStored(name).data);

    gSettings = {3, 0, 2, "secret", 120, "Pocket"};
    ClearRecordedMessageBoxes();
    registryFaults().regValueWriteFailsAt = c.failAt;
    EXPECT_FALSE(quillora::WriteConfiguration(true));
    registryFaults().regValueWriteFailsAt = 0;

    const auto boxes = RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, L"SaveConfiguration");
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_FALSE(boxes[0].hadOwner);
    const std::vector<Bytes> fresh = {Sz("120"), Ansi("Pocket"), Sz("3"), Sz("2"), Sz("0"),
                                      Bytes{}, Sz("1")};
    for (size_t i = 0; i < names.size(); ++i) {
      const Bytes now = ReadStored(names[i]).data;
      if (static_cast<int>(i) + 1 >= c.failAt) {
        EXPECT_EQ(now, before[i]) << "kept: " << i;
      } else if (i == 5) {
        std::string secret;
        ASSERT_TRUE(Unseal(now, secret));
        EXPECT_EQ(secret, "secret");
      } else {
        EXPECT_EQ(now, fresh[i]) << "written: " << i;
      }
    }
  }
}

TEST_F(SettingsTest, AKeyThatCannotBeCreatedShowsItsBox) {
  registryFaults().regCreateKey = true;
  EXPECT_FALSE(quillora::WriteConfiguration(false));
  registryFaults().regCreateKey = false;
  const auto boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Could not create registry key");
  EXPECT_EQ(boxes[0].caption, L"SaveConfiguration");
  EXPECT_FALSE(ReadStored(L"ufreq").exists);
}

TEST_F(SettingsTest, AnUnfitKeyFileFailsThePasswordWrite) {
  {
    std::ofstream key(ProtectKeyPath());
    key << "short";
  }
  std::filesystem::permissions(ProtectKeyPath(), std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write);
  gSettings.password = "secret";
  EXPECT_FALSE(quillora::WriteConfiguration(true));
  const auto boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Could not set password value");
  EXPECT_EQ(ReadStored(L"encoding").data, Sz("5"));
  EXPECT_FALSE(ReadStored(L"password").exists);
  EXPECT_FALSE(ReadStored(L"log").exists);
}

TEST_F(SettingsTest, ADisplayWhosePortIsNoTcpPortIsRefusedAndNothingIsSaved) {
  StoreAll();
  std::vector<Value> before;
  for (const wchar_t* name : kValueNames) before.push_back(ReadStored(name));
  WithDialog([](HWND dialog) {
    Type(dialog, quillora::kNameField, L"Typed");
    Type(dialog, quillora::kDisplayField, L"70000");
    EXPECT_FALSE(quillora::DisplayFieldInRange(dialog));
    EXPECT_FALSE(quillora::SaveConfiguration(dialog));
    Type(dialog, quillora::kDisplayField, L"59635");  // port 65535
    EXPECT_TRUE(quillora::DisplayFieldInRange(dialog));
  });
  for (size_t i = 0; i < kValueNames.size(); ++i) {
    EXPECT_EQ(ReadStored(kValueNames[i]).data, before[i].data) << WideToUtf8(kValueNames[i]);
  }
  EXPECT_NE(gSettings.sName, "Typed");
  const auto boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, L"Nothing was saved: " + quillora::DisplayRangeProblem(70000) + L".");
  EXPECT_EQ(Log(), "");
}

TEST_F(SettingsTest, AFailedSaveKeepsTheValuesBeingSaved) {
  WithDialog([](HWND dialog) {
    Type(dialog, quillora::kNameField, L"Typed");
    Check(dialog, quillora::kLogCheck, false);
    registryFaults().regValueWriteFailsAt = 2;
    EXPECT_FALSE(quillora::SaveConfiguration(dialog));
  });
  EXPECT_EQ(gSettings.sName, "Typed");
  EXPECT_EQ(quillora::gDebugLogFlag, 0);
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(RecordedMessageBoxes()[0].text, L"Could not set sName value");
  EXPECT_EQ(Log(), "#4 Save config\n");
}

// The Connect To dialog has none of the controls: the record and the log flag
// are set all the same.
TEST_F(SettingsTest, ADialogWithoutTheControlsStillLoadsTheRecord) {
  StoreAll();
  WithDialog(
      [](HWND dialog) {
        EXPECT_TRUE(quillora::LoadConfiguration(dialog));
        EXPECT_EQ(TextOf(dialog, 1200), L"");
      },
      false);
  EXPECT_EQ(gSettings.sName, "Pocket");
  EXPECT_EQ(gSettings.display, 3);
  EXPECT_EQ(quillora::gDebugLogFlag, 1);
  Store(L"log", REG_SZ, Sz("0"));
  EXPECT_TRUE(quillora::LoadConfiguration(nullptr));
  EXPECT_EQ(quillora::gDebugLogFlag, 0);
}

TEST_F(SettingsTest, ARegistryThatRefusesEverythingLeavesTheDefaults) {
  gSettings.sName = "Other";
  gSettings.display = 9;
  registryFaults().regCreateKey = true;
  WithDialog([](HWND dialog) {
    Type(dialog, quillora::kNameField, L"shown before");
    quillora::LoadOrStoreDefaults(dialog);
    EXPECT_EQ(TextOf(dialog, quillora::kNameField), L"shown before");
  });
  registryFaults().regCreateKey = false;
  EXPECT_EQ(gSettings.sName, "Smartphone");
  EXPECT_EQ(gSettings.display, 0);
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(RecordedMessageBoxes()[0].text, L"Could not create registry key");
  EXPECT_EQ(Log(), "#2 Config load failed\n\tuse default settings\n#4 Save config\n");
}

}  // namespace

namespace {

TEST(SettingsReadingRules, TheParsersStopWhereTheRulesSay) {
  struct Case {
    std::u16string text;
    int32_t number;
  };
  const Case numbers[] = {
      {u"", 0},          {u"0", 0},       {u"  -12", -12}, {u"\r\n+8", 8},   {u"--1", 0},
      {u"2147483647", 2147483647},        {u"-2147483648", INT32_MIN},        {u"9x", 9},
      {u"\u0663", 0},  // a digit of another script is no decimal digit here
  };
  for (const Case& c : numbers) EXPECT_EQ(quillora::ParseDecimal(c.text), c.number);

  // The display's port, 5900 + display, is a TCP port; port 0 (the system
  // chooses) is the one outside the range that is taken.
  const std::pair<int32_t, bool> displays[] = {
      {-5900, true},  {-5899, true},  {0, true},        {59635, true},
      {-5901, false}, {59636, false}, {INT32_MAX, false}, {INT32_MIN, false},
  };
  for (const auto& [display, serves] : displays) {
    EXPECT_EQ(quillora::DisplayRangeProblem(display).empty(), serves) << display;
  }
  EXPECT_EQ(quillora::DisplayRangeProblem(70000),
            L"display 70000 would listen on port 75900, which is no TCP port: the display "
            L"number must be from -5899 to 59635 (port 5900 + display, from 1 to 65535)");
  // Only "port" has a rule, whatever the case of its name; its data is read as the load
  // reads it.
  const Bytes far = Sz("70000");
  EXPECT_EQ(quillora::StoredSettingProblem(L"PORT", far),
            L"\"port\" holds 70000: " + quillora::DisplayRangeProblem(70000));
  EXPECT_EQ(quillora::StoredSettingProblem(L"ufreq", far), L"");
  EXPECT_EQ(quillora::StoredSettingProblem(L"port", Sz("59635")), L"");

  const uint8_t odd[] = {'a', 0, 'b', 0, 'c'};
  EXPECT_EQ(platform::Utf16FromBytes(odd), u"ab");
  const uint8_t wide[] = {0xE4, 0x00, 0x3D, 0xD8, 0x00, 0xDE};
  EXPECT_EQ(platform::Utf16FromBytes(wide), (std::u16string{0xE4, 0xD83D, 0xDE00}));
  const uint8_t ansi[] = {'x', 'y'};
  EXPECT_EQ(quillora::AnsiFromRegData(ansi), "xy");
  EXPECT_EQ(quillora::AnsiFromRegData({}), "");
}

// The warning of a server that asks no password names every port that lets
// a viewer in: the browser viewer's too while it serves.
TEST(NoPasswordWarning, NamesTheBrowserViewersPortWhenItServes) {
  const std::wstring rfbOnly = quillora::NoPasswordWarning(5901);
  EXPECT_NE(rfbOnly.find(L"reaches port 5901 on any interface"), std::wstring::npos);
  EXPECT_EQ(rfbOnly.find(L"browser"), std::wstring::npos);
  const std::wstring both = quillora::NoPasswordWarning(5901, 5801);
  EXPECT_NE(both.find(L"reaches port 5901 (or the browser viewer's port 5801) on any interface"),
            std::wstring::npos)
      << WideToUtf8(both);
}

}  // namespace
