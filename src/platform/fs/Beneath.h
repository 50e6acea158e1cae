// Opening names beneath the device root, so that nothing reaches outside it.
//
// The kernel's openat2 resolves a path with RESOLVE_BENEATH |
// RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS. Where the kernel lacks openat2
// the same is done by a walk: one openat per name, O_NOFOLLOW on each, folders
// with O_DIRECTORY. No symbolic link is ever followed, even one that stays
// inside the root: the device's file system has none, and both ways then
// give the same answer for every path. Names reaching these calls were checked
// (platform/fs/DevicePath.h): none is "", ".", ".." or holds a "/".
#pragma once

#include <sys/types.h>

#include <span>
#include <string>

#include "platform/Types.h"

namespace platform::fs {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : descriptor(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : descriptor(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return descriptor; }
  bool valid() const { return descriptor >= 0; }
  int Release();

 private:
  int descriptor = -1;
};

// The Win32 code for an errno value; `folder` when the failing name was a
// folder on the way (a missing one is then a missing path, not a missing file).
DWORD ErrorOfErrno(int error, bool folder);

// The device root, made first when it is missing.
UniqueFd OpenRoot(DWORD& error);

// The folder of `names` below `root`, opened with `flags` (O_PATH for a
// folder to work in, O_RDONLY for one to list); O_DIRECTORY is implied.
UniqueFd OpenFolder(int root, std::span<const std::string> names, int flags, DWORD& error);

// One name inside an opened folder, never followed when it is a link; errno
// is left as the call failed.
UniqueFd OpenEntry(int folder, const std::string& name, int flags, mode_t mode);

}  // namespace platform::fs
