// Arbitrary request texts through the file-transfer path rules: the request
// text, the path taken from it (every stop character a request uses), a
// rename's two names, the 8-bit to wide conversion, the device path rules for
// every use, and a sequence of directory requests moving the browsed folder.
// The folder field must always hold a terminated text starting with "\".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "connection/filetransfer/CurrentDir.h"
#include "connection/filetransfer/PathRules.h"
#include "platform/fs/DevicePath.h"

namespace {

namespace ft = quillora::filetransfer;

void Rules(std::string_view text) {
  for (char stop : {'\0', '*', '\\'}) {
    const std::string path = ft::TakePath(text, stop);
    if (stop != '\0' && path.find(stop) != std::string::npos) std::abort();
    if (path.find_first_of("[]") != std::string::npos) std::abort();
    const auto wide = ft::DevicePath(path);
    if (!wide) continue;
    for (auto use : {platform::fs::PathUse::kFile, platform::fs::PathUse::kFolder,
                     platform::fs::PathUse::kSearch}) {
      platform::fs::DevicePath parsed;
      platform::DWORD error = 0;
      if (platform::fs::ParseDevicePath(wide->c_str(), use, parsed, error)) {
        for (const std::string& name : parsed.folders) {
          if (name.empty() || name == "." || name == ".." ||
              name.find_first_of("/\\") != std::string::npos) {
            std::abort();
          }
        }
        if (parsed.name == "." || parsed.name == ".." ||
            parsed.name.find_first_of("/\\") != std::string::npos) {
          std::abort();
        }
      } else if (error == 0) {
        std::abort();
      }
    }
  }
  const ft::RenamePaths rename = ft::TakeRenamePaths(text);
  if (rename.oldPath.find('*') != std::string::npos ||
      rename.newPath.find('*') != std::string::npos) {
    std::abort();
  }
}

void CheckField(const ft::CurrentDirField& field) {
  const void* end = std::memchr(field.data(), 0, field.size());
  if (end == nullptr || field[0] != '\\') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> all(data, size);
  const std::string_view text = ft::RequestText(all);
  if (text.size() > size || text.find('\0') != std::string_view::npos) std::abort();
  Rules(text);

  // Zero bytes separate the directory requests of one walk through the folders.
  ft::CurrentDirField field{};
  ft::SetCurrentDir(field, ft::kRootDir);
  CheckField(field);
  size_t start = 0;
  while (start <= size) {
    const std::string_view rest(reinterpret_cast<const char*>(data) + start, size - start);
    const size_t zero = rest.find('\0');
    const std::string_view request = rest.substr(0, zero);
    ft::ChangeDir(field, request);
    CheckField(field);
    Rules(std::string_view(field.data()));
    if (zero == std::string_view::npos) break;
    start += zero + 1;
  }
  return 0;
}
