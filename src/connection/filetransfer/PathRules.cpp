#include "connection/filetransfer/PathRules.h"

#include <algorithm>

#include "platform/text/Text.h"

namespace quillora::filetransfer {

std::string_view RequestText(std::span<const uint8_t> data) {
  const auto end = std::find(data.begin(), data.end(), uint8_t{0});
  return {reinterpret_cast<const char*>(data.data()),
          static_cast<size_t>(end - data.begin())};
}

std::string TakePath(std::string_view text, char stop) {
  std::string path;
  path.reserve(text.size());
  for (const char c : text) {
    if (stop != '\0' && c == stop) break;
    if (c == '[' || c == ']') continue;
    path += c;
  }
  return path;
}

RenamePaths TakeRenamePaths(std::string_view text) {
  RenamePaths paths;
  paths.oldPath = TakePath(text, '*');
  const size_t star = text.find('*');
  if (star != std::string_view::npos) paths.newPath = TakePath(text.substr(star + 1), '*');
  return paths;
}

std::optional<std::wstring> DevicePath(std::string_view path) {
  std::wstring wide = platform::Utf8ToWide(path);
  // Only well-formed UTF-8 comes back unchanged: stray bytes, overlong forms
  // and encoded surrogates all differ after the round trip.
  if (platform::WideToUtf8(wide) != path) return std::nullopt;
  return wide;
}

}  // namespace quillora::filetransfer
