#include "RegFile.h"

#include <cstdio>

#include "platform/text/Text.h"

namespace reg {

using platform::BYTE;
using platform::DWORD;

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Valid UTF-8 only: a file's text must not change on its way in.
std::optional<std::wstring> Decode(std::string_view text) {
  std::wstring wide = platform::Utf8ToWide(text);
  if (platform::WideToUtf8(wide) != text) return std::nullopt;
  return wide;
}

// A comma-separated list of two-digit hex bytes, possibly empty.
bool ParseHexList(std::string_view text, Bytes& out, std::string& error) {
  text = Trim(text);
  if (text.empty()) return true;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = Trim(text.substr(0, comma));
    if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0) {
      error = "bad hex byte \"" + std::string(item) + "\" (two hex digits each, commas between)";
      return false;
    }
    out.push_back(static_cast<BYTE>(HexDigit(item[0]) << 4 | HexDigit(item[1])));
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// A quoted string at the start of `text`, escapes undone; the rest after the
// closing quote is left in `text`.
bool ParseQuoted(std::string_view& text, std::string& out, std::string& error) {
  if (text.empty() || text.front() != '"') {
    error = "a quoted string was expected";
    return false;
  }
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) {
        error = "unknown escape in a quoted string (only \\\\ and \\\" are known)";
        return false;
      }
      c = text[++i];
    }
    out += c;
  }
  error = "a quoted string has no closing quote";
  return false;
}

std::string Utf16leToUtf8(std::string_view bytes) {
  std::wstring wide;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto unit = static_cast<char32_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      auto low = static_cast<char32_t>(static_cast<unsigned char>(bytes[i + 2]) |
                                       static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    wide += static_cast<wchar_t>(unit);
  }
  return platform::WideToUtf8(wide);
}

}  // namespace

std::optional<KeyPath> ParseKeyPath(std::string_view text) {
  size_t slash = text.find('\\');
  std::string_view root = text.substr(0, slash);
  KeyPath path;
  if (EqualNoCase(root, "HKEY_LOCAL_MACHINE") || EqualNoCase(root, "HKLM")) {
    path.root = platform::HKEY_LOCAL_MACHINE;
    path.rootName = "HKEY_LOCAL_MACHINE";
  } else if (EqualNoCase(root, "HKEY_CURRENT_USER") || EqualNoCase(root, "HKCU")) {
    path.root = platform::HKEY_CURRENT_USER;
    path.rootName = "HKEY_CURRENT_USER";
  } else {
    return std::nullopt;
  }
  if (slash != std::string_view::npos) {
    std::optional<std::wstring> sub = Decode(text.substr(slash + 1));
    if (!sub) return std::nullopt;
    path.subKey = *sub;
  }
  return path;
}

Bytes ToUtf16z(std::wstring_view text) { return platform::Utf16zBytes(platform::WideToUtf16(text)); }

std::optional<std::wstring> PlainText(const Bytes& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  size_t units = data.size() / 2;
  auto at = [&data](size_t i) { return static_cast<char32_t>(data[2 * i] | data[2 * i + 1] << 8); };
  if (at(units - 1) != 0) return std::nullopt;
  std::wstring text;
  for (size_t i = 0; i + 1 < units; ++i) {
    char32_t c = at(i);
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (c >= 0xDC00 && c < 0xE000) return std::nullopt;
    if (c >= 0xD800 && c < 0xDC00) {
      char32_t low = i + 2 < units ? at(i + 1) : 0;
      if (low < 0xDC00 || low >= 0xE000) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    text += static_cast<wchar_t>(c);
  }
  // Text that does not come back to the same bytes is shown as hex.
  if (ToUtf16z(text) != data) return std::nullopt;
  return text;
}

std::string Quote(std::wstring_view text) {
  std::string out = "\"";
  for (char c : platform::WideToUtf8(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string FormatData(DWORD type, const Bytes& data, size_t column, bool wrap) {
  if (type == platform::REG_SZ) {
    if (std::optional<std::wstring> text = PlainText(data)) return Quote(*text);
  }
  char buffer[32];
  if (type == platform::REG_DWORD && data.size() == 4) {
    unsigned value = data[0] | data[1] << 8 | data[2] << 16 | static_cast<unsigned>(data[3]) << 24;
    std::snprintf(buffer, sizeof buffer, "dword:%08x", value);
    return buffer;
  }
  if (type == platform::REG_BINARY) {
    std::snprintf(buffer, sizeof buffer, "hex:");
  } else {
    std::snprintf(buffer, sizeof buffer, "hex(%x):", type);
  }
  std::string out = buffer;
  // regedit breaks a hex list after the comma that passes column 76, and
  // indents the next line by two.
  size_t lineStart = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", data[i]);
    out += buffer;
    if (i + 1 == data.size()) break;
    out += ',';
    if (wrap && column + out.size() - lineStart > 76) {
      out += "\\\n  ";
      lineStart = out.size() - 2;
      column = 0;
    }
  }
  return out;
}

bool ParseData(std::string_view text, Change& change, std::string& error) {
  text = Trim(text);
  change.kind = Change::kSetValue;
  change.data.clear();
  if (text == "-") {
    change.kind = Change::kDeleteValue;
    return true;
  }
  if (!text.empty() && text.front() == '"') {
    std::string raw;
    if (!ParseQuoted(text, raw, error)) return false;
    if (!Trim(text).empty()) {
      error = "text after the closing quote";
      return false;
    }
    std::optional<std::wstring> wide = Decode(raw);
    if (!wide) {
      error = "a string that is not UTF-8";
      return false;
    }
    change.type = platform::REG_SZ;
    change.data = ToUtf16z(*wide);
    return true;
  }
  if (text.substr(0, 6) == "dword:") {
    std::string_view digits = text.substr(6);
    if (digits.empty() || digits.size() > 8) {
      error = "dword: takes one to eight hex digits";
      return false;
    }
    uint32_t value = 0;
    for (char c : digits) {
      if (HexDigit(c) < 0) {
        error = "dword: takes one to eight hex digits";
        return false;
      }
      value = value << 4 | static_cast<uint32_t>(HexDigit(c));
    }
    change.type = platform::REG_DWORD;
    change.data = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                   static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    return true;
  }
  if (text.substr(0, 4) == "hex:") {
    change.type = platform::REG_BINARY;
    return ParseHexList(text.substr(4), change.data, error);
  }
  if (text.substr(0, 4) == "hex(") {
    size_t close = text.find("):");
    std::string_view number = text.substr(4, close == std::string_view::npos ? 0 : close - 4);
    if (close == std::string_view::npos || number.empty() || number.size() > 8) {
      error = "hex(N): takes the type as one to eight hex digits";
      return false;
    }
    DWORD type = 0;
    for (char c : number) {
      if (HexDigit(c) < 0) {
        error = "hex(N): takes the type as one to eight hex digits";
        return false;
      }
      type = type << 4 | static_cast<DWORD>(HexDigit(c));
    }
    change.type = type;
    return ParseHexList(text.substr(close + 2), change.data, error);
  }
  error = "unknown value data (\"text\", dword:, hex: or hex(N): expected)";
  return false;
}

std::optional<std::vector<Change>> ParseFile(std::string_view content, std::string& error) {
  std::string text;
  if (content.size() >= 2 && content[0] == '\xFF' && content[1] == '\xFE') {
    text = Utf16leToUtf8(content.substr(2));
  } else if (content.substr(0, 3) == "\xEF\xBB\xBF") {
    text = content.substr(3);
  } else {
    text = content;
  }
  std::vector<Change> changes;
  bool headerSeen = false;
  std::optional<KeyPath> section;
  bool sectionDeleted = false;
  size_t lineNumber = 0;
  size_t pos = 0;
  auto fail = [&](size_t at, const std::string& why) {
    error = "line " + std::to_string(at) + ": " + why;
    return std::nullopt;
  };
  while (pos < text.size()) {
    // A logical line: a hex list may go on over lines that end in a backslash.
    std::string line;
    size_t first = lineNumber + 1;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      std::string_view piece(text.data() + pos,
                             (end == std::string::npos ? text.size() : end) - pos);
      pos = end == std::string::npos ? text.size() : end + 1;
      ++lineNumber;
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      if (!line.empty()) piece = Trim(piece);
      std::string_view right = Trim(piece);
      if (right.size() >= 2 && right.back() == '\\' &&
          (right[right.size() - 2] == ',' || right[right.size() - 2] == ':')) {
        line += right.substr(0, right.size() - 1);
        continue;
      }
      line += piece;
      break;
    }
    std::string_view l = Trim(line);
    if (l.empty() || l.front() == ';') continue;
    if (!headerSeen) {
      if (l != kHeader) return fail(first, "not a registry file (the first line must be \"" +
                                               std::string(kHeader) + "\")");
      headerSeen = true;
      continue;
    }
    if (l.front() == '[') {
      if (l.back() != ']') return fail(first, "a key line must end with ]");
      std::string_view name = l.substr(1, l.size() - 2);
      sectionDeleted = !name.empty() && name.front() == '-';
      if (sectionDeleted) name.remove_prefix(1);
      section = ParseKeyPath(name);
      if (!section) return fail(first, "unknown root key or bad name in [" + std::string(name) +
                                           "] (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER)");
      Change change{sectionDeleted ? Change::kDeleteKey : Change::kCreateKey, *section, {}, 0, {}};
      if (sectionDeleted && section->subKey.empty()) {
        return fail(first, "a root key cannot be deleted");
      }
      changes.push_back(std::move(change));
      continue;
    }
    if (!section) return fail(first, "a value before any [key] line");
    if (sectionDeleted) return fail(first, "a value under a key that is being deleted");
    Change change{Change::kSetValue, *section, {}, 0, {}};
    std::string_view rest = l;
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else {
      std::string raw;
      if (!ParseQuoted(rest, raw, error)) return fail(first, error);
      std::optional<std::wstring> name = Decode(raw);
      if (!name) return fail(first, "a value name that is not UTF-8");
      change.name = *name;
    }
    rest = Trim(rest);
    if (rest.empty() || rest.front() != '=') return fail(first, "= expected after the name");
    rest.remove_prefix(1);
    if (!ParseData(rest, change, error)) return fail(first, error);
    changes.push_back(std::move(change));
  }
  if (!headerSeen) {
    error = "not a registry file (empty)";
    return std::nullopt;
  }
  return changes;
}

}  // namespace reg
