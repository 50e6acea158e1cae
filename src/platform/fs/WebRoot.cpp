#include "platform/fs/WebRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/Beneath.h"

namespace platform::fs {

WebFileResult ReadWebFile(const std::string& root, std::span<const std::string> names,
                          size_t maxBytes, WebFile& file) {
  if (names.empty()) return WebFileResult::kMissing;
  // The root itself is the user's setting and may be reached through links.
  const UniqueFd top(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return errno == ENOENT ? WebFileResult::kMissing : WebFileResult::kFailed;
  DWORD error = 0;
  const UniqueFd folder = OpenFolder(top.get(), names.first(names.size() - 1), O_PATH, error);
  if (!folder.valid()) return WebFileResult::kMissing;
  const UniqueFd fd = OpenEntry(folder.get(), names.back(), O_RDONLY | O_NONBLOCK, 0);
  if (!fd.valid()) return WebFileResult::kMissing;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return WebFileResult::kFailed;
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) return WebFileResult::kMissing;
  if (static_cast<uint64_t>(status.st_size) > maxBytes) return WebFileResult::kTooLarge;
  file.modified = status.st_mtim.tv_sec;
  file.inode = status.st_ino;
  file.bytes.resize(static_cast<size_t>(status.st_size));
  size_t done = 0;
  while (done < file.bytes.size()) {
    const ssize_t n = ::read(fd.get(), file.bytes.data() + done, file.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // A file that shrank while it was read is served as far as it went.
  file.bytes.resize(done);
  return WebFileResult::kFound;
}

}  // namespace platform::fs
