#include "platform/fs/Beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/Errors.h"
#include "platform/fs/FileFaults.h"
#include "platform/fs/FileSystem.h"

namespace platform::fs {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (descriptor >= 0) ::close(descriptor);
}

int UniqueFd::Release() {
  const int fd = descriptor;
  descriptor = -1;
  return fd;
}

DWORD ErrorOfErrno(int error, bool folder) {
  switch (error) {
    // A link refused (ELOOP) or leading out (EXDEV) counts as missing.
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case EXDEV:
    case ENXIO:  // a device or a pipe without its other end: no file of the device
    case ENODEV:
      return folder ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
    case ENOTEMPTY:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_GEN_FAILURE;
  }
}

namespace {

constexpr uint64_t kResolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;

// Set once openat2 has answered ENOSYS: the kernel has none.
std::atomic<bool> kernelLacksOpenat2{false};

bool UseOpenat2() { return !kernelLacksOpenat2 && !faults::NoOpenat2(); }

// openat2, or -1 with errno ENOSYS when the walk is to be used instead.
int Openat2(int dir, const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  // openat2 refuses a mode without a flag that creates.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = kResolve;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;  // EAGAIN: a rename raced the lookup
    if (errno == ENOSYS) kernelLacksOpenat2 = true;
    return -1;
  }
}

int Openat(int dir, const char* name, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

UniqueFd Walk(int root, std::span<const std::string> names, int flags) {
  UniqueFd current(Openat(root, ".", names.empty() ? flags | O_DIRECTORY : O_PATH | O_DIRECTORY,
                          0));
  for (size_t i = 0; i < names.size() && current.valid(); ++i) {
    const bool last = i + 1 == names.size();
    UniqueFd next(
        Openat(current.get(), names[i].c_str(), (last ? flags : O_PATH) | O_DIRECTORY, 0));
    const int saved = errno;  // the close of `current` must not hide why `next` failed
    current = std::move(next);
    errno = saved;
  }
  return current;
}

}  // namespace

UniqueFd OpenRoot(DWORD& error) {
  const std::string root = DeviceRoot();
  UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) error = ErrorOfErrno(errno, true);
  return fd;
}

UniqueFd OpenFolder(int root, std::span<const std::string> names, int flags, DWORD& error) {
  if (UseOpenat2()) {
    std::string relative = ".";
    for (const std::string& name : names) relative += "/" + name;
    const int fd = Openat2(root, relative.c_str(), flags | O_DIRECTORY, 0);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != ENOSYS) {
      error = ErrorOfErrno(errno, true);
      return UniqueFd();
    }
  }
  UniqueFd fd = Walk(root, names, flags);
  if (!fd.valid()) error = ErrorOfErrno(errno, true);
  return fd;
}

UniqueFd OpenEntry(int folder, const std::string& name, int flags, mode_t mode) {
  if (UseOpenat2()) {
    const int fd = Openat2(folder, name.c_str(), flags, mode);
    if (fd >= 0 || errno != ENOSYS) return UniqueFd(fd);
  }
  return UniqueFd(Openat(folder, name.c_str(), flags, mode));
}

}  // namespace platform::fs
