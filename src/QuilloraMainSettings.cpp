/*
 * Moves one global record between the dialog's controls and the registry, where each number is
 * kept as decimal text. A save fills the record and the log flag from the controls, then writes
 * the values one after another; a load reads them back in the same order, updating record and
 * control together. Both stop at the first failure and undo nothing, so callers must expect a
 * partly applied result. The start-up path relies on this: a failed load is followed by a reset, a
 * write and a second load.
 */
#include "QuilloraMainSettings.h"

#include <algorithm>
#include <string>
#include <vector>

#include "log/DebugLog.h"
#include "platform/protect/Protect.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"
#include "platform/ui/Window.h"

namespace quillora {

using namespace platform;

ServerSettings gSettings;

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
  // The key is created when absent, so on a first run opening can succeed and the load then fails
  // at its first value instead. Callers must check Ok before Get.
  explicit OpenKey(REGSAM access) {
    result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr,
                             REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr);
  }
  ~OpenKey() {
    if (result == ERROR_SUCCESS) RegCloseKey(key);
  }
  // A copy would close the same key twice.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  bool Ok() const { return result == ERROR_SUCCESS; }
  HKEY Get() const { return key; }

 private:
  HKEY key = nullptr;
  LONG result;
};

// The result includes the closing zero unit: 5 becomes two UTF-16 units, four bytes.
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
  // The length leaves out the added zero byte, so only the password's own bytes are sealed; an
  // empty password is sealed with length 0 and still has a real pointer.
  DATA_BLOB in{static_cast<DWORD>(password.size()), plain.data()};
  DATA_BLOB sealed{0, nullptr};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &sealed)) {
    return false;
  }
  out.assign(sealed.pbData, sealed.pbData + sealed.cbData);
  // The call allocated this buffer, so it is copied into the vector first and then freed here.
  LocalFree(sealed.pbData);
  return true;
}

bool UnprotectPassword(const Bytes& data, std::string& out) {
  Bytes copy = data;
  // The extra byte gives even an empty value a real address; the length in the blob does not count
  // it.
  copy.push_back(0);
  DATA_BLOB in{static_cast<DWORD>(data.size()), copy.data()};
  DATA_BLOB plain{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &plain)) {
    return false;
  }
  // Taken by length, so a zero byte inside the password survives, unlike in the plain form, which
  // is cut at the first one.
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
    // Any encoding other than 5 selects the raw line. A stored 7 therefore shows as raw, and the
    // next save writes 0 in its place.
    SendMessageW(list, LB_SETCURSEL, encoding == kHextile ? kHextileLine : kRawLine, 0);
  }
}

// A value's type and whole data; false when it does not exist or cannot be read.
bool ReadValue(HKEY key, const wchar_t* name, DWORD& type, Bytes& data) {
  DWORD size = 0;
  // The first call passes no buffer and only learns the size; the second fetches the data.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  data.assign(size + 1, 0);  // never an empty buffer
  if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
    return false;
  }
  // Drops the spare byte and keeps the size the second call reported, so callers see only stored
  // bytes.
  data.resize(size);
  return true;
}

int32_t NumberOf(const Bytes& data) { return ParseDecimal(Utf16FromBytes(data)); }

}  // namespace

// Works in three steps: blanks, sign, digits. For " -42x" it skips the space, notes the minus,
// gathers 42, stops at x and returns -42. The text 4294967297 wraps to 1, so callers that need a
// range must check it themselves.
int32_t ParseDecimal(std::u16string_view text) {
  size_t i = 0;
  auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // Unsigned arithmetic wraps where the signed kind would be undefined.
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - u'0');
  }
  // Negating the unsigned value wraps too: 42 becomes 4294967254, which converts to -42.
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

// The bytes 'a', 'b', 0, 'c' give "ab"; data without a zero byte is taken whole, and empty data
// gives an empty string.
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
    // Null stands for a seal that failed: it takes the same message and return path as a failed
    // registry write, without calling the registry.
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
  Bytes password;
  const bool sealed = ProtectPassword(s.password, password);
  // A failure here leaves the five values above stored, while the password and log values keep
  // whatever they held before.
  if (!write(L"password", REG_BINARY, sealed ? &password : nullptr,
             L"Could not set password value")) {
    return false;
  }
  const Bytes log = NumberBytes(logOn ? 1 : 0);
  if (!write(L"log", REG_SZ, &log, L"Could not set log value")) return false;
  return true;
}

std::wstring FieldChars(HWND dialog, int id, size_t count) {
  HWND field = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(field);
  if (length <= 0) return {};
  // One place more than the text needs, for the closing zero; the resize below removes it again.
  // With 12 characters in the field and a count of 10, the result has 10.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(field, text.data(), length + 1);
  // The field's own limit may not have held (text set by the program,
  // pasted), so the cut is made here again.
  text.resize(std::min(static_cast<size_t>(std::max(got, 0)), count));
  return text;
}

// The record and log flag change before anything is stored, so a failed write leaves the new
// values in memory. The period has no control here and keeps its loaded value.
bool SaveConfiguration(HWND dialog) {
  DebugPrint(L"#4 Save config\n");
  gSettings.sName = WideToUtf8(FieldChars(dialog, kNameField, kNameChars));
  // Nine digits give at most 999999999, which fits in 32 bits, so this field cannot wrap. An empty
  // field gives 0.
  gSettings.display =
      ParseDecimal(WideToUtf16(FieldChars(dialog, kDisplayField, kDisplayChars)));
  gSettings.security = Checked(dialog, kPasswordCheck) ? kSecurityVncAuth : kSecurityNone;
  const LRESULT line = SendMessageW(GetDlgItem(dialog, kEncodingList), LB_GETCURSEL, 0, 0);
  gSettings.encoding = line == kHextileLine ? kHextile : kRaw;
  gDebugLogFlag = Checked(dialog, kLogCheck) ? 1 : 0;
  gSettings.password =
      WideToUtf8(FieldChars(dialog, kPasswordField, kPasswordChars));
  // The password typed now is the one stored: it is usable again.
  gSettings.passwordUnusable = false;
  return WriteConfiguration(gDebugLogFlag != 0);
}

bool LoadConfiguration(HWND dialog) {
  OpenKey key(KEY_ALL_ACCESS);
  if (!key.Ok()) return false;
  DWORD type = REG_NONE;
  Bytes data;

  if (!ReadValue(key.Get(), L"ufreq", type, data)) return false;
  // A negative period would make the update loop spin; it counts as 0.
  gSettings.uFreq = std::max(NumberOf(data), int32_t{0});

  if (!ReadValue(key.Get(), L"sname", type, data)) return false;
  gSettings.sName = AnsiFromRegData(data);
  ShowText(dialog, kNameField, Utf8ToWide(gSettings.sName));

  if (!ReadValue(key.Get(), L"port", type, data)) return false;
  gSettings.display = NumberOf(data);
  ShowText(dialog, kDisplayField, std::to_wstring(gSettings.display));

  if (!ReadValue(key.Get(), L"security", type, data)) return false;
  gSettings.security = NumberOf(data);
  // Any number but 1 ticks the box, so unreadable text, which parses as 0, shows as password
  // required; the next save then stores 2.
  ShowCheck(dialog, kPasswordCheck, gSettings.security != kSecurityNone);

  if (!ReadValue(key.Get(), L"encoding", type, data)) return false;
  gSettings.encoding = NumberOf(data);
  ShowEncoding(dialog, gSettings.encoding);

  if (!ReadValue(key.Get(), L"password", type, data)) return false;
  // The value's type alone decides between the sealed and the plain reading.
  if (type == REG_BINARY) {
    std::string plain;
    if (UnprotectPassword(data, plain)) {
      gSettings.password = std::move(plain);
      gSettings.passwordUnusable = false;
    } else {
      // Never a guess at the secret: no password is known, so none can match.
      gSettings.password.clear();
      gSettings.passwordUnusable = true;
      DebugPrint(L"#2 Stored password could not be unprotected\n"
                 L"\tVNC Authentication refused until a new password is saved\n");
    }
  } else {
    // The earlier plain form; the next save seals it.
    gSettings.password = AnsiFromRegData(data);
    gSettings.passwordUnusable = false;
  }
  ShowText(dialog, kPasswordField, Utf8ToWide(gSettings.password));

  if (!ReadValue(key.Get(), L"log", type, data)) return false;
  gDebugLogFlag = NumberOf(data) > 0 ? 1 : 0;
  ShowCheck(dialog, kLogCheck, gDebugLogFlag != 0);
  return true;
}

void LoadOrStoreDefaults(HWND dialog) {
  if (LoadConfiguration(dialog)) return;
  DebugPrint(L"#2 Config load failed\n\tuse default settings\n");
  // The failed load may have left some stored values in the record. If "encoding" was missing, for
  // example, the name, port and security read before it would otherwise be written back among the
  // defaults.
  gSettings = ServerSettings{};
  DebugPrint(L"#4 Save config\n");
  WriteConfiguration(false);
  // Loading again is what brings the defaults into the controls and sets the log flag from the
  // stored 0.
  LoadConfiguration(dialog);
}

}  // namespace quillora
