#include "shell/QuilloraMainSettings.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "log/DebugLog.h"
#include "platform/display/DisplaySettings.h"
#include "platform/kernel/DebugOutput.h"
#include "platform/protect/Protect.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"
#include "platform/ui/TerminalRenderer.h"
#include "platform/ui/Window.h"

namespace quillora {

using namespace platform;

ServerSettings gSettings;
std::optional<platform::WebSettings> gWebSettings;
std::optional<UpdateMode> gUpdates;

ServerSettings WithSystemSettings(ServerSettings settings) {
  if (gWebSettings) {
    settings.webEnabled = gWebSettings->enabled;
    settings.webPort = gWebSettings->port;
    settings.webRoot = gWebSettings->root;
  }
  if (gUpdates) settings.updates = *gUpdates;
  return settings;
}

std::optional<UpdateMode> ReadStoredUpdates(std::string& error) {
  const auto stored = platform::ReadDisplayUpdates(error);
  if (!stored) return std::nullopt;
  return *stored == platform::DisplayUpdates::kChanged ? UpdateMode::kChanged
                                                       : UpdateMode::kScreen;
}

namespace {

constexpr const wchar_t* kSaveCaption = L"SaveConfiguration";
constexpr int kHextileLine = 0;
constexpr int kRawLine = 1;
constexpr int32_t kHextile = 5;
constexpr int32_t kRaw = 0;
constexpr int32_t kSecurityNone = 1;
constexpr int32_t kSecurityVncAuth = 2;

using Bytes = std::vector<uint8_t>;

// Closes the key however the routine ends.
class OpenKey {
 public:
  explicit OpenKey(REGSAM access) {
    result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr,
                             REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr);
  }
  ~OpenKey() {
    if (result == ERROR_SUCCESS) RegCloseKey(key);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  bool Ok() const { return result == ERROR_SUCCESS; }
  HKEY Get() const { return key; }

 private:
  HKEY key = nullptr;
  LONG result;
};

Bytes NumberBytes(int32_t number) { return Utf16zBytes(WideToUtf16(std::to_wstring(number))); }

// 8-bit text and its zero byte, as "sname" holds it.
Bytes AnsiZBytes(const std::string& text) {
  Bytes out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// The password sealed; nothing when it cannot be (no usable key file).
bool ProtectPassword(const std::string& password, Bytes& out) {
  // A buffer of its own even for the empty password.
  Bytes plain(password.begin(), password.end());
  plain.push_back(0);
  DATA_BLOB in{static_cast<DWORD>(password.size()), plain.data()};
  DATA_BLOB sealed{0, nullptr};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &sealed)) {
    return false;
  }
  out.assign(sealed.pbData, sealed.pbData + sealed.cbData);
  LocalFree(sealed.pbData);
  return true;
}

bool UnprotectPassword(const Bytes& data, std::string& out) {
  Bytes copy = data;
  copy.push_back(0);
  DATA_BLOB in{static_cast<DWORD>(data.size()), copy.data()};
  DATA_BLOB plain{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &plain)) {
    return false;
  }
  out.assign(reinterpret_cast<const char*>(plain.pbData), plain.cbData);
  LocalFree(plain.pbData);
  return true;
}

bool Checked(HWND dialog, int id) {
  return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) ==
         static_cast<LRESULT>(BST_CHECKED);
}

// Controls the dialog lacks are null; the layer ignores messages to null.
void ShowText(HWND dialog, int id, const std::wstring& text) {
  HWND control = GetDlgItem(dialog, id);
  if (control != nullptr) SetWindowTextW(control, text.c_str());
}

void ShowCheck(HWND dialog, int id, bool checked) {
  HWND control = GetDlgItem(dialog, id);
  if (control != nullptr) {
    SendMessageW(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

void ShowEncoding(HWND dialog, int32_t encoding) {
  HWND list = GetDlgItem(dialog, kEncodingList);
  if (list != nullptr) {
    SendMessageW(list, LB_SETCURSEL, encoding == kHextile ? kHextileLine : kRawLine, 0);
  }
}

int32_t NumberOf(const Bytes& data) { return ParseDecimal(Utf16FromBytes(data)); }

enum class Read { kOk, kMissing, kFailed };

// A value's type and whole data. A value that grows between the size query
// and the read (another process writes it) is asked for again.
Read ReadValue(HKEY key, const wchar_t* name, DWORD& type, Bytes& data) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD size = 0;
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return Read::kMissing;
    if (rc != ERROR_SUCCESS) return Read::kFailed;
    data.assign(size + 1, 0);  // never an empty buffer
    rc = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc == ERROR_FILE_NOT_FOUND) return Read::kMissing;
    if (rc != ERROR_SUCCESS) return Read::kFailed;
    data.resize(size);
    return Read::kOk;
  }
  return Read::kFailed;
}

// Reads the settings key value by value. Each value that is there whole is
// applied; each that is not is named in `problems`.
class KeyReader {
 public:
  explicit KeyReader(HKEY opened) : key(opened) {}

  // The value's data when it is there. Its type is not checked: the reading
  // rules give every type and length a meaning (text without digits reads as
  // 0), so only a value that is missing or cannot be read is damage.
  bool Take(const wchar_t* name, DWORD& type, Bytes& data) {
    const std::wstring quoted = std::wstring(L"\"") + name + L"\"";
    switch (ReadValue(key, name, type, data)) {
      case Read::kMissing:
        Problem(quoted + L" is missing");
        return false;
      case Read::kFailed:
        Problem(quoted + L" cannot be read: " + Utf8ToWide(RegLastErrorText()));
        return false;
      case Read::kOk:
        break;
    }
    return true;
  }

  bool TakeNumber(const wchar_t* name, int32_t& number) {
    DWORD type = REG_NONE;
    Bytes data;
    if (!Take(name, type, data)) return false;
    number = NumberOf(data);
    return true;
  }

  void Problem(const std::wstring& what) {
    if (!problems.empty()) problems += L"; ";
    problems += what;
  }

  std::wstring problems;

 private:
  HKEY key;
};

}  // namespace

void SayDamagedSettings(const std::wstring& problems) {
  DebugPrint(L"#2 Config load failed\n\t" + problems + L"\n\tnothing stored was changed\n");
  NKDbgPrintfW(L"Quillora Server: the settings cannot be read whole: %s; nothing stored was "
               L"changed\r\n",
               problems.c_str());
}

std::string AnsiFromRegData(std::span<const uint8_t> data) {
  const auto end = std::find(data.begin(), data.end(), uint8_t{0});
  return std::string(data.begin(), end);
}

bool WriteConfiguration(bool logOn) {
  OpenKey key(KEY_WRITE);
  if (!key.Ok()) {
    MessageBoxW(nullptr, L"Could not create registry key", kSaveCaption, MB_OK);
    return false;
  }
  // The password is sealed in its turn: a seal that fails (no usable key
  // file) is that value's failure, after the values before it were written.
  auto write = [&](const wchar_t* name, DWORD type, const Bytes* data, const wchar_t* failure) {
    if (data == nullptr ||
        RegSetValueExW(key.Get(), name, 0, type, data->data(),
                       static_cast<DWORD>(data->size())) != ERROR_SUCCESS) {
      MessageBoxW(nullptr, failure, kSaveCaption, MB_OK);
      return false;
    }
    return true;
  };
  const ServerSettings& s = gSettings;
  const Bytes uFreq = NumberBytes(s.uFreq);
  if (!write(L"ufreq", REG_SZ, &uFreq, L"Could not set uFreq value")) return false;
  const Bytes sName = AnsiZBytes(s.sName);
  if (!write(L"sname", REG_SZ, &sName, L"Could not set sName value")) return false;
  const Bytes port = NumberBytes(s.display);
  if (!write(L"port", REG_SZ, &port, L"Could not set port value")) return false;
  const Bytes security = NumberBytes(s.security);
  if (!write(L"security", REG_SZ, &security, L"Could not set security value")) return false;
  const Bytes encoding = NumberBytes(s.encoding);
  if (!write(L"encoding", REG_SZ, &encoding, L"Could not set encoding value")) return false;
  // An unusable password stays as stored: it may open again (the right key
  // file back), and an empty one in its place would let every viewer in.
  if (!s.passwordUnusable) {
    Bytes password;
    const bool sealed = ProtectPassword(s.password, password);
    if (!write(L"password", REG_BINARY, sealed ? &password : nullptr,
               L"Could not set password value")) {
      return false;
    }
  }
  const Bytes log = NumberBytes(logOn ? 1 : 0);
  if (!write(L"log", REG_SZ, &log, L"Could not set log value")) return false;
  return true;
}

std::wstring FieldChars(HWND dialog, int id, size_t count) {
  HWND field = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(field);
  if (length <= 0) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(field, text.data(), length + 1);
  // The field's own limit may not have held (text set by the program,
  // pasted), so the cut is made here again.
  text.resize(std::min(static_cast<size_t>(std::max(got, 0)), count));
  return text;
}

bool DisplayFieldInRange(HWND dialog) {
  const int32_t display =
      ParseDecimal(WideToUtf16(FieldChars(dialog, kDisplayField, kDisplayChars)));
  const std::wstring problem = DisplayRangeProblem(display);
  if (problem.empty()) return true;
  const std::wstring text = L"Nothing was saved: " + problem + L".";
  MessageBoxW(dialog, text.c_str(), kSaveCaption, MB_OK);
  return false;
}

bool SaveConfiguration(HWND dialog) {
  // Nothing half done: a display that cannot serve keeps every value stored.
  if (!DisplayFieldInRange(dialog)) return false;
  DebugPrint(L"#4 Save config\n");
  gSettings.sName = WideToUtf8(FieldChars(dialog, kNameField, kNameChars));
  gSettings.display =
      ParseDecimal(WideToUtf16(FieldChars(dialog, kDisplayField, kDisplayChars)));
  gSettings.security = Checked(dialog, kPasswordCheck) ? kSecurityVncAuth : kSecurityNone;
  const LRESULT line = SendMessageW(GetDlgItem(dialog, kEncodingList), LB_GETCURSEL, 0, 0);
  gSettings.encoding = line == kHextileLine ? kHextile : kRaw;
  gDebugLogFlag = Checked(dialog, kLogCheck) ? 1 : 0;
  const std::string typed = WideToUtf8(FieldChars(dialog, kPasswordField, kPasswordChars));
  // A password typed now is the one stored, and usable again; an empty field
  // over an unusable password changes nothing.
  if (!gSettings.passwordUnusable || !typed.empty()) {
    gSettings.password = typed;
    gSettings.passwordUnusable = false;
  }
  return WriteConfiguration(gDebugLogFlag != 0);
}

LoadResult ReadConfiguration(HWND dialog, LoadRecords records) {
  const bool say = records == LoadRecords::kMade;
  LoadResult result;
  HKEY opened = nullptr;
  const LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &opened);
  if (rc == ERROR_FILE_NOT_FOUND) {
    // Nothing is made here: only the first-run sequence stores a key.
    result.outcome = LoadOutcome::kNoKey;
    return result;
  }
  if (rc != ERROR_SUCCESS) {
    result.outcome = LoadOutcome::kDamaged;
    result.problems = L"the key cannot be read: " + Utf8ToWide(RegLastErrorText());
    result.keyUnreadable = true;
    // Nothing was read: the record must not let a viewer in unasked.
    gSettings.security = kSecurityVncAuth;
    gSettings.password.clear();
    gSettings.passwordUnusable = true;
    return result;
  }
  struct Closer {
    HKEY key;
    ~Closer() { RegCloseKey(key); }
  } closer{opened};
  KeyReader reader(opened);
  DWORD type = REG_NONE;
  Bytes data;
  int32_t number = 0;

  // Every value is read, so that one report names all that are wrong.
  if (reader.TakeNumber(L"ufreq", number)) {
    // A negative period would make the update loop spin; it counts as 0.
    gSettings.uFreq = std::max(number, int32_t{0});
  }

  if (reader.Take(L"sname", type, data)) {
    gSettings.sName = AnsiFromRegData(data);
    ShowText(dialog, kNameField, Utf8ToWide(gSettings.sName));
  }

  if (reader.Take(L"port", type, data)) {
    // A number whose port is no TCP port would be cut to 16 bits and serve
    // another port than the one stored: it is damage, not a setting.
    const std::wstring problem = StoredSettingProblem(L"port", data);
    if (problem.empty()) {
      gSettings.display = NumberOf(data);
      ShowText(dialog, kDisplayField, std::to_wstring(gSettings.display));
    } else {
      reader.Problem(problem);
    }
  }

  // A security value that cannot be read never turns VNC Authentication off.
  number = kSecurityVncAuth;
  reader.TakeNumber(L"security", number);
  if (number != kSecurityNone && number != kSecurityVncAuth) {
    // Sent as it stands, another number would be a type the viewer does not
    // know, or (to this server) no authentication at all.
    if (say) {
      DebugPrintf(L"#2 Stored security %d is not 1 or 2\n\tVNC Authentication asked for\n",
                  number);
      NKDbgPrintfW(L"Quillora Server: stored security %d is not 1 (None) or 2 (VNC "
                   L"Authentication): VNC Authentication asked for\r\n",
                   number);
    }
    number = kSecurityVncAuth;
  }
  gSettings.security = number;
  ShowCheck(dialog, kPasswordCheck, gSettings.security != kSecurityNone);

  if (reader.TakeNumber(L"encoding", number)) {
    gSettings.encoding = number;
    ShowEncoding(dialog, gSettings.encoding);
  }

  // The sealed form, or the earlier plain one (8-bit text in a REG_SZ).
  bool passwordRead = false;
  if (reader.Take(L"password", type, data)) {
    if (type == REG_BINARY) {
      std::string plain;
      if (UnprotectPassword(data, plain)) {
        gSettings.password = std::move(plain);
        gSettings.passwordUnusable = false;
        passwordRead = true;
      } else if (say) {
        DebugPrint(L"#2 Stored password could not be unprotected\n"
                   L"\tVNC Authentication refused until a new password is saved\n");
        NKDbgPrintfW(L"Quillora Server: the stored password cannot be unprotected: %s; every "
                     L"password is refused until a new one is saved\r\n",
                     Utf8ToWide(ProtectLastErrorText()).c_str());
      }
    } else {
      // The earlier plain form, of any other type; the next save seals it.
      gSettings.password = AnsiFromRegData(data);
      gSettings.passwordUnusable = false;
      passwordRead = true;
    }
  }
  if (!passwordRead) {
    // Never a guess at the secret: no password is known, so none can match.
    gSettings.password.clear();
    gSettings.passwordUnusable = true;
  }
  ShowText(dialog, kPasswordField, Utf8ToWide(gSettings.password));

  if (reader.TakeNumber(L"log", number)) {
    gDebugLogFlag = number > 0 ? 1 : 0;
    ShowCheck(dialog, kLogCheck, gDebugLogFlag != 0);
  }
  if (!reader.problems.empty()) {
    result.outcome = LoadOutcome::kDamaged;
    result.problems = std::move(reader.problems);
  }
  return result;
}

bool LoadConfiguration(HWND dialog) {
  return ReadConfiguration(dialog).outcome == LoadOutcome::kLoaded;
}

LoadResult LoadOrStoreDefaults(HWND dialog) {
  const LoadResult result = ReadConfiguration(dialog);
  if (result.outcome == LoadOutcome::kDamaged) {
    // A key that is there is never overwritten with the defaults: they would
    // replace the password and turn VNC Authentication off.
    SayDamagedSettings(result.problems);
    return result;
  }
  if (result.outcome == LoadOutcome::kLoaded) return result;
  DebugPrint(L"#2 Config load failed\n\tuse default settings\n");
  gSettings = ServerSettings{};
  DebugPrint(L"#4 Save config\n");
  WriteConfiguration(false);
  LoadConfiguration(dialog);
  NKDbgPrintfW(L"Quillora Server: first run: the defaults are stored: %s\r\n",
               NoPasswordWarning(kBasePort + gSettings.display).c_str());
  return result;
}

std::wstring NoPasswordWarning(int port, int webPort) {
  const std::wstring ports = webPort > 0 ? L"port " + std::to_wstring(port) +
                                               L" (or the browser viewer's port " +
                                               std::to_wstring(webPort) + L")"
                                         : L"port " + std::to_wstring(port);
  return L"no password is asked: any viewer that reaches " + ports +
         L" on any interface of this machine gets in. To set one: in the dialog tick "
         L"\"Password:\", type it and choose Ok (quillora --shutdown first when it runs as a "
         L"service, then run quillora in a terminal)";
}

namespace {
std::atomic<bool> gStartedWithoutPassword{false};
}  // namespace

bool StartedWithoutPassword() { return gStartedWithoutPassword.load(); }

void WarnWhenNoPassword(const ServerSettings& settings, int port, int webPort) {
  gStartedWithoutPassword = settings.security == kSecurityNone;
  if (settings.security != kSecurityNone) return;
  const std::wstring warning = NoPasswordWarning(port, webPort);
  NKDbgPrintfW(L"Quillora Server: %s\r\n", warning.c_str());
  // Standard error is the terminal's in a terminal run, where the status
  // line says it; elsewhere (a service, a redirection) it is where a user looks.
  if (!StandardErrorIsTerminal()) {
    std::fprintf(stderr, "quillora: warning: %s\n", WideToUtf8(warning).c_str());
    std::fflush(stderr);
  }
}

}  // namespace quillora
