#include "platform/fs/HostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::FILE* OpenPrivateForWriting(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // The mode of open applies to a new file only; one left by an earlier
  // version may be readable by others.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    ::fchmod(fd, st.st_mode & 0700);
  }
  std::FILE* stream = ::fdopen(fd, "w");
  if (!stream) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return stream;
}

}  // namespace platform
