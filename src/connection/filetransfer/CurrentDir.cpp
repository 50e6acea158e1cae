#include "connection/filetransfer/CurrentDir.h"

#include <algorithm>
#include <string>

namespace quillora::filetransfer {

namespace {
constexpr std::string_view kDriveRoot = "C:\\";

std::string_view Text(const CurrentDirField& currentDir) {
  const auto end = std::find(currentDir.begin(), currentDir.end(), '\0');
  return {currentDir.data(), static_cast<size_t>(end - currentDir.begin())};
}
}  // namespace

void SetCurrentDir(CurrentDirField& currentDir, std::string_view text) {
  if (text.size() >= currentDir.size()) return;
  std::fill(std::copy(text.begin(), text.end(), currentDir.begin()), currentDir.end(), '\0');
}

void ChangeDir(CurrentDirField& currentDir, std::string_view text) {
  if (text == kDriveRoot) {
    SetCurrentDir(currentDir, kRootDir);
    return;
  }
  const std::string_view current = Text(currentDir);
  const size_t bracket = text.find(']');
  if (bracket != std::string_view::npos) {
    std::string next(current);
    next += text.substr(bracket + 1);
    SetCurrentDir(currentDir, next);
    return;
  }
  // Up one level: the previous "\" before the one that ends the folder.
  if (current.size() < 2) return;
  const size_t cut = current.rfind('\\', current.size() - 2);
  if (cut == std::string_view::npos) return;
  SetCurrentDir(currentDir, current.substr(0, cut + 1));
}

}  // namespace quillora::filetransfer
