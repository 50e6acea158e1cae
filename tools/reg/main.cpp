// quillora-reg: shows and edits the registry hive of Quillora Server.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "RegFile.h"
#include "platform/display/DisplayValues.h"
#include "platform/display/WebValues.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"
#include "platform/ui/Instance.h"
#include "platform/ui/Resources.h"
#include "shell/QuilloraMain.h"
#include "shell/SettingsRules.h"

namespace {

using namespace platform;
using reg::Bytes;
using reg::KeyPath;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char* kUsageText =
    "usage: quillora-reg [--hive FILE] COMMAND\n"
    "       quillora-reg --help | --version\n"
    "\n"
    "Shows and edits the registry hive of Quillora Server.\n"
    "\n"
    "commands:\n"
    "  export [KEY]               write KEY (default: everything) in the Windows\n"
    "                             registry-file format to standard output\n"
    "  import FILE                apply a registry file, all of it or nothing\n"
    "  get KEY NAME               show one value as an export would\n"
    "  set KEY NAME TYPE DATA     store a value, making KEY when it is missing\n"
    "  delete KEY [NAME]          remove a value, or KEY with everything below it\n"
    "\n"
    "KEY is HKEY_LOCAL_MACHINE\\... or HKEY_CURRENT_USER\\... (HKLM, HKCU for short).\n"
    "NAME \"\" is the key's default value.\n"
    "TYPE and DATA:\n"
    "  REG_SZ, REG_EXPAND_SZ      text, stored as UTF-16 with one final zero\n"
    "  REG_MULTI_SZ               texts separated by \\0\n"
    "  REG_DWORD, REG_QWORD       a number, decimal or 0x hex\n"
    "  REG_BINARY, REG_NONE       hex bytes: 01,02,ff or 0102ff\n"
    "  hex(N)                     hex bytes stored as type N (hex), e.g. hex(1)\n"
    "                             for 8-bit text in a REG_SZ\n"
    "\n"
    "--hive FILE uses another hive than $XDG_CONFIG_HOME/quillora/registry.db.\n";

int Fail(const std::string& why) {
  std::cerr << "quillora-reg: " << why << "\n";
  return kFailed;
}

// What the program would say of this value at start, by its own rules; empty
// when it takes it (or has no rule for it).
std::string ProgramRefuses(const KeyPath& key, const std::wstring& name, DWORD type,
                           const Bytes& data) {
  if (key.root != HKEY_LOCAL_MACHINE) return {};
  // Key names compare without regard to case, as the registry's do.
  if (EqualsIgnoringCase(key.subKey, quillora::kSettingsKey)) {
    return WideToUtf8(quillora::StoredSettingProblem(name, data));
  }
  if (EqualsIgnoringCase(key.subKey, platform::kDisplayKey)) {
    return platform::DisplayValueProblem(name, type, data);
  }
  if (EqualsIgnoringCase(key.subKey, platform::kWebKey)) {
    return platform::WebValueProblem(name, type, data);
  }
  return {};
}

// The running program reads the hive at its start only, and its Shutdown
// saves its dialog's values over the settings key: an edit made meanwhile is
// said to be undone there, with what keeps it. Nothing is said when the
// program's own title cannot be read (no resources beside this binary).
void WarnWhenRunning() {
  ResourceSet resources;
  ResourceError error;
  if (!ParseResources(ResourceFolder(), resources, error)) return;
  const auto title = resources.strings.find(quillora::kStringTitle);
  if (title == resources.strings.end()) return;
  if (FindWindowW(quillora::kDialogClass, title->second.c_str()) == nullptr) return;
  std::cerr << "quillora-reg: warning: quillora is running. It reads the registry only when it "
               "starts, and its Shutdown saves its dialog's values over HKLM\\"
            << WideToUtf8(quillora::kSettingsKey)
            << ", undoing an edit there. To keep the edit: quillora --shutdown, edit, then start "
               "quillora again.\n";
}

int FailCall(const std::string& what, LONG rc) {
  std::string why = RegLastErrorText();
  return Fail(what + ": " + (why.empty() ? "error " + std::to_string(rc) : why));
}

std::string Show(const KeyPath& key) {
  std::string shown = key.rootName;
  if (!key.subKey.empty()) {
    shown += '\\';
    shown += WideToUtf8(key.subKey);
  }
  return shown;
}

// Opens KEY for the given rights; the root itself needs no handle.
LONG Open(const KeyPath& key, REGSAM access, HKEY& out) {
  if (key.subKey.empty()) {
    out = key.root;
    return ERROR_SUCCESS;
  }
  return RegOpenKeyExW(key.root, key.subKey.c_str(), 0, access, &out);
}

struct Value {
  std::wstring name;
  DWORD type = 0;
  Bytes data;
};

// Reads the index-th value, growing the buffers until they fit.
LONG EnumValue(HKEY key, DWORD index, Value& value) {
  std::vector<wchar_t> name(256);
  value.data.resize(256);
  while (true) {
    auto nameSize = static_cast<DWORD>(name.size());
    auto dataSize = static_cast<DWORD>(value.data.size());
    LONG rc = RegEnumValueW(key, index, name.data(), &nameSize, nullptr, &value.type,
                            value.data.data(), &dataSize);
    if (rc == ERROR_MORE_DATA) {
      // Whichever did not fit: the sizes say what is needed.
      name.resize(std::max<size_t>(name.size(), nameSize + 1));
      value.data.resize(std::max<size_t>(value.data.size(), dataSize));
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    value.name.assign(name.data(), nameSize);
    value.data.resize(dataSize);
    return ERROR_SUCCESS;
  }
}

LONG EnumKey(HKEY key, DWORD index, std::wstring& out) {
  std::vector<wchar_t> name(256);
  while (true) {
    auto size = static_cast<DWORD>(name.size());
    LONG rc = RegEnumKeyExW(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) {
      name.resize(std::max<size_t>(name.size() * 2, size + 1));
      continue;
    }
    if (rc == ERROR_SUCCESS) out.assign(name.data(), size);
    return rc;
  }
}

bool HasControl(std::wstring_view text) {
  for (wchar_t c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string ValueLine(const Value& value) {
  std::string name = value.name.empty() ? "@" : reg::Quote(value.name);
  return name + "=" + reg::FormatData(value.type, value.data, name.size() + 1, true);
}

// Writes one key and everything below it; false (with `error`) on failure.
bool ExportKey(HKEY key, const std::string& shown, std::string& out, std::string& error) {
  out += "\n[" + shown + "]\n";
  for (DWORD i = 0;; ++i) {
    Value value;
    LONG rc = EnumValue(key, i, value);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      error = "cannot read " + shown + ": " + RegLastErrorText();
      return false;
    }
    if (HasControl(value.name)) {
      error = "the name of a value under " + shown +
              " holds a control character, which the file format cannot carry";
      return false;
    }
    out += ValueLine(value) + "\n";
  }
  for (DWORD i = 0;; ++i) {
    std::wstring name;
    LONG rc = EnumKey(key, i, name);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      error = "cannot read " + shown + ": " + RegLastErrorText();
      return false;
    }
    std::string child = shown + "\\" + WideToUtf8(name);
    if (HasControl(name) || name.back() == L']') {
      error = "the key name " + child + " cannot be carried by the file format";
      return false;
    }
    HKEY sub = nullptr;
    rc = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &sub);
    if (rc != ERROR_SUCCESS) {
      error = "cannot open " + child + ": " + RegLastErrorText();
      return false;
    }
    bool ok = ExportKey(sub, child, out, error);
    RegCloseKey(sub);
    if (!ok) return false;
  }
  return true;
}

int Export(const std::vector<std::string>& args) {
  std::vector<KeyPath> keys;
  if (args.empty()) {
    keys.push_back(*reg::ParseKeyPath("HKEY_LOCAL_MACHINE"));
    keys.push_back(*reg::ParseKeyPath("HKEY_CURRENT_USER"));
  } else {
    std::optional<KeyPath> key = reg::ParseKeyPath(args[0]);
    if (!key) return Fail("not a key: " + args[0]);
    keys.push_back(*key);
  }
  std::string out = std::string(reg::kHeader) + "\n";
  for (const KeyPath& key : keys) {
    HKEY handle = nullptr;
    LONG rc = Open(key, KEY_READ, handle);
    if (rc != ERROR_SUCCESS) return FailCall("cannot open " + Show(key), rc);
    std::string error;
    bool ok = ExportKey(handle, Show(key), out, error);
    if (handle != key.root) RegCloseKey(handle);
    if (!ok) return Fail(error);
  }
  std::cout << out;
  std::cout.flush();
  return std::cout ? 0 : Fail("cannot write the export");
}

// Applies one change of an import; the caller holds the transaction.
LONG Apply(const reg::Change& change) {
  const KeyPath& key = change.key;
  switch (change.kind) {
    case reg::Change::kCreateKey: {
      if (key.subKey.empty()) return ERROR_SUCCESS;
      HKEY handle = nullptr;
      LONG rc = RegCreateKeyExW(key.root, key.subKey.c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &handle,
                                nullptr);
      if (rc == ERROR_SUCCESS) RegCloseKey(handle);
      return rc;
    }
    case reg::Change::kDeleteKey: {
      LONG rc = RegDeleteKeyW(key.root, key.subKey.c_str());
      return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
    }
    case reg::Change::kSetValue:
    case reg::Change::kDeleteValue: {
      HKEY handle = nullptr;
      LONG rc = Open(key, KEY_ALL_ACCESS, handle);
      if (rc != ERROR_SUCCESS) return rc;
      if (change.kind == reg::Change::kSetValue) {
        rc = RegSetValueExW(handle, change.name.c_str(), 0, change.type, change.data.data(),
                            static_cast<DWORD>(change.data.size()));
      } else {
        rc = RegDeleteValueW(handle, change.name.c_str());
        if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
      }
      if (handle != key.root) RegCloseKey(handle);
      return rc;
    }
  }
  return ERROR_INVALID_PARAMETER;
}

int Import(const std::vector<std::string>& args) {
  if (args.size() != 1) return Fail("import takes one FILE");
  std::ifstream in(args[0], std::ios::binary);
  if (!in) return Fail("cannot read " + args[0] + ": " + std::strerror(errno));
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  std::optional<std::vector<reg::Change>> changes = reg::ParseFile(content, error);
  if (!changes) return Fail(args[0] + ": " + error);
  for (const reg::Change& change : *changes) {
    if (change.kind != reg::Change::kSetValue) continue;
    const std::string refused = ProgramRefuses(change.key, change.name, change.type, change.data);
    if (!refused.empty()) return Fail(args[0] + ": " + refused + "; nothing was changed");
  }
  LONG rc = RegBeginTransaction();
  if (rc != ERROR_SUCCESS) return FailCall("cannot write the hive", rc);
  for (const reg::Change& change : *changes) {
    rc = Apply(change);
    if (rc != ERROR_SUCCESS) {
      std::string why = RegLastErrorText();
      RegRollbackTransaction();
      return Fail(args[0] + ": cannot change " + Show(change.key) + ": " +
                  (why.empty() ? "error " + std::to_string(rc) : why) + "; nothing was changed");
    }
  }
  rc = RegCommitTransaction();
  if (rc != ERROR_SUCCESS) return FailCall("cannot write the hive; nothing was changed", rc);
  return 0;
}

int Get(const std::vector<std::string>& args) {
  if (args.size() != 2) return Fail("get takes KEY NAME");
  std::optional<KeyPath> key = reg::ParseKeyPath(args[0]);
  if (!key) return Fail("not a key: " + args[0]);
  HKEY handle = nullptr;
  LONG rc = Open(*key, KEY_READ, handle);
  if (rc == ERROR_FILE_NOT_FOUND) return Fail("no key " + Show(*key));
  if (rc != ERROR_SUCCESS) return FailCall("cannot open " + Show(*key), rc);
  std::wstring name = Utf8ToWide(args[1]);
  Value value;
  DWORD size = 0;
  rc = RegQueryValueExW(handle, name.c_str(), nullptr, &value.type, nullptr, &size);
  if (rc == ERROR_SUCCESS) {
    value.data.resize(size);
    rc = RegQueryValueExW(handle, name.c_str(), nullptr, &value.type, value.data.data(), &size);
    value.data.resize(size);
  }
  if (handle != key->root) RegCloseKey(handle);
  if (rc == ERROR_FILE_NOT_FOUND) return Fail("no value \"" + args[1] + "\" in " + Show(*key));
  if (rc != ERROR_SUCCESS) return FailCall("cannot read " + Show(*key), rc);
  std::cout << reg::FormatData(value.type, value.data, 0, false) << "\n";
  return 0;
}

bool ParseNumber(const std::string& text, uint64_t limit, uint64_t& out) {
  if (text.empty()) return false;
  int base = 10;
  size_t i = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  out = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
    if (digit < 0) return false;
    if (out > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
    out = out * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return true;
}

// DATA of `set` as bytes of the named TYPE; false with `error` when bad.
bool SetData(const std::string& typeName, const std::string& text, DWORD& type, Bytes& data,
             std::string& error) {
  std::wstring wide = Utf8ToWide(text);
  if (WideToUtf8(wide) != text) {
    error = "DATA is not UTF-8";
    return false;
  }
  if (typeName == "REG_SZ" || typeName == "REG_EXPAND_SZ") {
    type = typeName == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
    data = reg::ToUtf16z(wide);
    return true;
  }
  if (typeName == "REG_MULTI_SZ") {
    type = REG_MULTI_SZ;
    data.clear();
    size_t start = 0;
    while (!wide.empty()) {
      size_t end = wide.find(L"\\0", start);
      Bytes item = reg::ToUtf16z(wide.substr(start, end - start));
      data.insert(data.end(), item.begin(), item.end());
      if (end == std::wstring::npos) break;
      start = end + 2;
    }
    data.push_back(0);
    data.push_back(0);
    return true;
  }
  if (typeName == "REG_DWORD" || typeName == "REG_QWORD") {
    bool dword = typeName == "REG_DWORD";
    uint64_t value = 0;
    if (!ParseNumber(text, dword ? 0xFFFFFFFFull : ~0ull, value)) {
      error = "DATA of " + typeName + " must be a number (decimal or 0x hex) that fits it";
      return false;
    }
    type = dword ? REG_DWORD : REG_QWORD;
    data.clear();
    for (int i = 0; i < (dword ? 4 : 8); ++i) data.push_back(static_cast<BYTE>(value >> (8 * i)));
    return true;
  }
  bool binary = typeName == "REG_BINARY" || typeName == "REG_NONE";
  if (!binary && !(typeName.rfind("hex(", 0) == 0 && typeName.back() == ')')) {
    error = "unknown TYPE " + typeName + " (see --help)";
    return false;
  }
  reg::Change change;
  std::string hex = text;
  if (hex.find(',') == std::string::npos && !hex.empty()) {
    // The contiguous form, 0102ff: the same bytes with commas.
    if (hex.size() % 2 != 0) {
      error = "odd number of hex digits in DATA";
      return false;
    }
    std::string listed;
    for (size_t i = 0; i < hex.size(); i += 2) listed += (i ? "," : "") + hex.substr(i, 2);
    hex = listed;
  }
  std::string form = typeName == "REG_BINARY" ? "hex:" : binary ? "hex(0):" : typeName + ":";
  if (!reg::ParseData(form + hex, change, error)) return false;
  type = change.type;
  data = change.data;
  return true;
}

int Set(const std::vector<std::string>& args) {
  if (args.size() != 4) return Fail("set takes KEY NAME TYPE DATA");
  std::optional<KeyPath> key = reg::ParseKeyPath(args[0]);
  if (!key) return Fail("not a key: " + args[0]);
  DWORD type = 0;
  Bytes data;
  std::string error;
  if (!SetData(args[2], args[3], type, data, error)) return Fail(error);
  const std::string refused = ProgramRefuses(*key, Utf8ToWide(args[1]), type, data);
  if (!refused.empty()) return Fail(refused + "; nothing was changed");
  reg::Change create{reg::Change::kCreateKey, *key, {}, 0, {}};
  reg::Change set{reg::Change::kSetValue, *key, Utf8ToWide(args[1]), type, data};
  LONG rc = RegBeginTransaction();
  if (rc == ERROR_SUCCESS) rc = Apply(create);
  if (rc == ERROR_SUCCESS) rc = Apply(set);
  if (rc != ERROR_SUCCESS) {
    std::string why = RegLastErrorText();
    RegRollbackTransaction();
    return Fail("cannot set \"" + args[1] + "\" in " + Show(*key) + ": " +
                (why.empty() ? "error " + std::to_string(rc) : why));
  }
  rc = RegCommitTransaction();
  if (rc != ERROR_SUCCESS) return FailCall("cannot write the hive", rc);
  return 0;
}

int Delete(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return Fail("delete takes KEY [NAME]");
  std::optional<KeyPath> key = reg::ParseKeyPath(args[0]);
  if (!key) return Fail("not a key: " + args[0]);
  if (args.size() == 1) {
    if (key->subKey.empty()) return Fail("a root key cannot be deleted");
    LONG rc = RegDeleteKeyW(key->root, key->subKey.c_str());
    if (rc == ERROR_FILE_NOT_FOUND) return Fail("no key " + Show(*key));
    if (rc != ERROR_SUCCESS) return FailCall("cannot delete " + Show(*key), rc);
    return 0;
  }
  HKEY handle = nullptr;
  LONG rc = Open(*key, KEY_ALL_ACCESS, handle);
  if (rc == ERROR_FILE_NOT_FOUND) return Fail("no key " + Show(*key));
  if (rc != ERROR_SUCCESS) return FailCall("cannot open " + Show(*key), rc);
  rc = RegDeleteValueW(handle, Utf8ToWide(args[1]).c_str());
  if (handle != key->root) RegCloseKey(handle);
  if (rc == ERROR_FILE_NOT_FOUND) return Fail("no value \"" + args[1] + "\" in " + Show(*key));
  if (rc != ERROR_SUCCESS) return FailCall("cannot delete \"" + args[1] + "\"", rc);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsageText;
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::cout << "quillora-reg " QUILLORA_VERSION "\n";
    return 0;
  }
  if (args.size() >= 2 && args[0] == "--hive") {
    SetRegistryHivePath(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  } else if (!args.empty() && args[0] == "--hive") {
    std::cerr << "quillora-reg: --hive takes a FILE\n" << kUsageText;
    return kUsage;
  }
  if (args.empty()) {
    std::cerr << kUsageText;
    return kUsage;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsageText;
    return 0;
  }
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "export") return args.size() <= 1 ? Export(args) : Fail("export takes [KEY]");
  if (command == "get") return Get(args);
  int code = kUsage;
  if (command == "import") code = Import(args);
  if (command == "set") code = Set(args);
  if (command == "delete") code = Delete(args);
  if (code == 0) WarnWhenRunning();
  if (code != kUsage) return code;
  std::cerr << "quillora-reg: unknown command " << command << "\n" << kUsageText;
  return kUsage;
}
