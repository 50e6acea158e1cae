// The three file commands: create a folder, delete a file, rename a file.
#include <string>

#include "connection/filetransfer/FileTransfer.h"
#include "connection/filetransfer/PathRules.h"
#include "connection/filetransfer/Replies.h"
#include "platform/fs/FileSystem.h"

namespace quillora::filetransfer {

namespace {
// Command parameters; each command's reply carries its own parameter.
constexpr uint16_t kCreateFolder = 1;
constexpr uint16_t kDeleteFile = 4;
constexpr uint16_t kRenameFile = 5;
constexpr uint16_t kFolderReply = 4;
constexpr uint16_t kDeleteReply = 7;
constexpr uint16_t kRenameReply = 8;

// An existing file (no folder) that can be opened: the only thing a rename
// can move.
bool FileExists(const std::wstring& path) {
  const platform::HANDLE file = platform::CreateFileW(
      path.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
      nullptr, platform::OPEN_EXISTING, 0, nullptr);
  if (file == platform::INVALID_HANDLE_VALUE) return false;
  platform::CloseHandle(file);
  return true;
}

bool Rename(const std::wstring& oldPath, const std::wstring& newPath) {
  if (!FileExists(oldPath)) return false;
  // The same name: there is nothing to move.
  if (oldPath == newPath) return true;
  // The platform's rename moves the content into a target that exists. A
  // missing target is made empty for it; an existing one is never emptied, so
  // until the one rename on the host succeeds the target keeps every byte.
  const platform::HANDLE created =
      platform::CreateFileW(newPath.c_str(), platform::GENERIC_WRITE, 0, nullptr,
                            platform::CREATE_NEW, platform::FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool made = created != platform::INVALID_HANDLE_VALUE;
  constexpr auto kExists = static_cast<platform::DWORD>(platform::ERROR_FILE_EXISTS);
  if (made) {
    platform::CloseHandle(created);
  } else if (platform::GetLastError() != kExists) {
    return false;
  }
  if (platform::DeleteAndRenameFile(newPath.c_str(), oldPath.c_str())) return true;
  // A failed rename changes nothing: the empty target made for it goes again.
  if (made) platform::DeleteFileW(newPath.c_str());
  return false;
}
}  // namespace

void FileTransfer::HandleFileCommand(uint16_t param, std::span<const uint8_t> data) {
  const std::string_view text = RequestText(data);
  if (param == kCreateFolder) {
    const auto path = DevicePath(TakePath(text));
    const bool created = path && platform::CreateDirectoryW(path->c_str(), nullptr);
    channel.Send({kCommandReplyMsg, kFolderReply, created ? 0 : kFailedSize, kPlaceholderText, {}});
  } else if (param == kDeleteFile) {
    const auto path = DevicePath(TakePath(text));
    const bool deleted = path && platform::DeleteFileW(path->c_str());
    channel.Send({kCommandReplyMsg, kDeleteReply, deleted ? 0 : kFailedSize, {}, {}});
  } else if (param == kRenameFile) {
    const RenamePaths names = TakeRenamePaths(text);
    const auto oldPath = DevicePath(names.oldPath);
    const auto newPath = DevicePath(names.newPath);
    if (oldPath && newPath && Rename(*oldPath, *newPath)) {
      channel.Send({kCommandReplyMsg, kRenameReply, 0, kPlaceholderText, {}});
    } else {
      channel.Send({kCommandReplyMsg, kRenameReply, kFailedSize, {}, {}});
    }
  }
}

}  // namespace quillora::filetransfer
