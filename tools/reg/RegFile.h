// The Windows registry-file format ("Windows Registry Editor Version 5.00"):
// value data in its textual forms, and a file read into a list of changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"

namespace reg {

using Bytes = std::vector<platform::BYTE>;

inline constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// A key path split into its root and the rest ("" for the root itself).
struct KeyPath {
  platform::HKEY root = nullptr;
  std::string rootName;  // as exported: HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER
  std::wstring subKey;
};
// Takes HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and their short forms HKLM and
// HKCU, in any case, followed by backslash-separated names.
std::optional<KeyPath> ParseKeyPath(std::string_view text);

// UTF-16 little-endian text with one zero unit after it, as REG_SZ holds it.
Bytes ToUtf16z(std::wstring_view text);
// The text of REG_SZ data when the data is exactly UTF-16 text of printable
// characters with one final zero unit; nothing otherwise.
std::optional<std::wstring> PlainText(const Bytes& data);
// A string value or name as the format quotes it: backslash and quote escaped.
std::string Quote(std::wstring_view text);
// The right-hand side of a value line: "text", dword:0000012c, hex:.. or
// hex(N):... `column` is where it starts on its line; hex lists are wrapped
// as regedit wraps them when `wrap` is set.
std::string FormatData(platform::DWORD type, const Bytes& data, size_t column, bool wrap);

// One change a file asks for.
struct Change {
  enum Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue } kind;
  KeyPath key;
  std::wstring name;
  platform::DWORD type = 0;
  Bytes data;
};
// Reads a whole file (UTF-8, or UTF-16LE with its byte-order mark). On a
// malformed file: nothing, and `error` names the line and the fault.
std::optional<std::vector<Change>> ParseFile(std::string_view content, std::string& error);
// Reads the data of one value line's right-hand side; `error` on failure.
// A right-hand side of "-" gives kind kDeleteValue.
bool ParseData(std::string_view text, Change& change, std::string& error);

}  // namespace reg
