#include "platform/fs/DevicePath.h"

#include "platform/Errors.h"
#include "platform/fs/FileSystem.h"
#include "platform/text/Text.h"

namespace platform::fs {

namespace {

template <typename Char>
bool Combine(std::basic_string_view<Char> text, std::wstring& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<char32_t>(text[i]);
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size()) return false;
      auto low = static_cast<char32_t>(text[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (c > 0x10FFFF) return false;
    out += static_cast<wchar_t>(c);
  }
  return true;
}

// The path's length as the device counts it, in UTF-16 units; stops counting
// once it is past `limit`, so a huge text costs no more than a short one.
size_t Utf16Length(const wchar_t* text, size_t limit) {
  size_t units = 0;
  for (const wchar_t* p = text; *p != 0 && units <= limit; ++p) {
    units += static_cast<char32_t>(*p) > 0xFFFF ? 2 : 1;
  }
  return units;
}

DWORD CheckName(const std::wstring& wide, const std::string& name, bool wildcardAllowed) {
  if (name.empty() || name == "." || name == "..") return ERROR_INVALID_NAME;
  if (name.find('/') != std::string::npos) return ERROR_INVALID_NAME;
  if (!wildcardAllowed && wide.find_first_of(L"*?") != std::wstring::npos) {
    return ERROR_INVALID_NAME;
  }
  if (name.size() > kMaxNameBytes) return ERROR_FILENAME_EXCED_RANGE;
  if (IsPendingName(name)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

}  // namespace

bool ToCodePoints(std::u16string_view text, std::wstring& out) { return Combine(text, out); }

bool ToCodePoints(std::wstring_view text, std::wstring& out) { return Combine(text, out); }

bool IsPendingName(std::string_view name) { return name.starts_with(kPendingPrefix); }

bool ParseDevicePath(const wchar_t* text, PathUse use, DevicePath& path, DWORD& error) {
  path = DevicePath{};
  if (text == nullptr) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  constexpr size_t kLongest = MAX_PATH - 1;
  if (Utf16Length(text, kLongest) > kLongest) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  std::wstring points;
  if (!ToCodePoints(std::wstring_view(text), points) || points.empty() || points[0] != L'\\') {
    error = ERROR_INVALID_NAME;
    return false;
  }
  std::vector<std::wstring> names;
  for (size_t start = 1;;) {
    const size_t end = points.find(L'\\', start);
    names.push_back(points.substr(start, end == std::wstring::npos ? end : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  // A folder may be named with a trailing "\"; "\" alone is the root.
  if (use == PathUse::kFolder && names.back().empty()) names.pop_back();
  for (size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const bool searchAll = last && use == PathUse::kSearch && names[i] == L"*";
    std::string name = WideToUtf8(names[i]);
    error = searchAll ? ERROR_SUCCESS : CheckName(names[i], name, false);
    if (error != ERROR_SUCCESS) return false;
    if (!last) {
      path.folders.push_back(std::move(name));
    } else if (searchAll) {
      path.everything = true;
    } else {
      path.name = std::move(name);
    }
  }
  return true;
}

bool HostNameToUtf16(const std::string& name, std::u16string& out) {
  // Decoding replaces what is no UTF-8 (stray bytes, overlong forms,
  // surrogates, values past U+10FFFF); only a name that encodes back to the
  // same bytes was valid.
  const std::wstring wide = Utf8ToWide(name);
  if (WideToUtf8(wide) != name) return false;
  out = WideToUtf16(wide);
  return true;
}

}  // namespace platform::fs
