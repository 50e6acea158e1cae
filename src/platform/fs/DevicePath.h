// Device paths taken apart into the host names they stand for.
//
// A path is "\" followed by names separated by "\". It is refused with
// ERROR_INVALID_NAME when it does not start with "\", holds an empty name
// (a trailing "\" is allowed where a folder is named), a name "." or "..", a
// "/" or a wildcard ("*", "?") inside a name, or text that is no Unicode (a
// lone surrogate, a value above U+10FFFF). A path longer than MAX_PATH - 1
// UTF-16 units, or a name longer than 255 bytes in UTF-8, is refused with
// ERROR_FILENAME_EXCED_RANGE. Names beginning with the prefix of pending
// uploads belong to the layer and are refused with ERROR_ACCESS_DENIED.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace platform::fs {

// The hidden names under which uploads are written before they are put in place.
inline constexpr std::string_view kPendingPrefix = ".quillora-upload-";
// The longest name the host's file systems keep, in bytes.
inline constexpr size_t kMaxNameBytes = 255;

enum class PathUse {
  kFile,    // names a file: the last name is required
  kFolder,  // names a folder: may end in "\", and "\" alone is the root
  kSearch,  // a search pattern: the last name is one entry or "*" for every entry
};

struct DevicePath {
  std::vector<std::string> folders;  // the folders from the root down, UTF-8
  std::string name;                  // the last name, UTF-8; empty: the folder itself
  bool everything = false;           // a search whose last name is "*"
};

// False with `error` set to the Win32 code when the path is refused.
bool ParseDevicePath(const wchar_t* text, PathUse use, DevicePath& path, DWORD& error);

// A name found on the host as UTF-16; false when it is no valid UTF-8.
bool HostNameToUtf16(const std::string& name, std::u16string& out);

bool IsPendingName(std::string_view name);

// UTF-16 (char16_t) or UTF-32 with UTF-16 pairs (wchar_t) as code points;
// false on a lone surrogate or a value above U+10FFFF.
bool ToCodePoints(std::u16string_view text, std::wstring& out);
bool ToCodePoints(std::wstring_view text, std::wstring& out);

}  // namespace platform::fs
