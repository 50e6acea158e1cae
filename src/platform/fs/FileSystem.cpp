// The Win32 file calls over the host's files below the device root.
//
// Handles are objects of this file, kept in a table so that a handle that is
// not (or no longer) one of ours is refused rather than followed. The table's
// lock also makes each sharing check and the open, delete or rename it guards
// one step with respect to the other handles of the process.
//
// Listings show folders and regular files only. A symbolic link, a device, a
// pipe or a socket below the root is left out and cannot be opened, deleted or
// renamed: it is no file of the device. So is a regular file with more than one
// name (a hard link): its data may be a file outside the root, and nothing on
// the host tells which name is the original. So are names that are no UTF-8,
// and the hidden files of uploads in progress.
#include "platform/fs/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/Errors.h"
#include "platform/fs/Beneath.h"
#include "platform/fs/DevicePath.h"
#include "platform/fs/FileFaults.h"

namespace platform {

using fs::DevicePath;
using fs::PathUse;
using fs::UniqueFd;

namespace {

constexpr DWORD kAccessBits = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareBits = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t kUnixEpochAsFiletime = 116444736000000000ULL;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr int kTemporaryNameTries = 64;

struct File {
  UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
  DWORD access = 0;
  DWORD share = 0;
  // A pending file: written aside in `folder`, put in place as `target`.
  bool pending = false;
  UniqueFd folder;
  std::string target;
  std::string temporaryName;  // the named stand-in where O_TMPFILE failed; else empty
  bool committed = false;

  ~File() {
    if (pending && !committed && !temporaryName.empty()) {
      ::unlinkat(folder.get(), temporaryName.c_str(), 0);
    }
  }
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Search {
  std::mutex lock;  // one reader of the folder at a time
  std::unique_ptr<DIR, DirCloser> dir;  // null for a search of one name
};

std::mutex tableLock;
std::unordered_map<HANDLE, std::shared_ptr<File>> files;
std::unordered_map<HANDLE, std::shared_ptr<Search>> searches;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return 0;
}

HANDLE FailHandle(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

std::shared_ptr<File> FindFile(HANDLE handle) {
  std::lock_guard<std::mutex> hold(tableLock);
  auto it = files.find(handle);
  return it == files.end() ? nullptr : it->second;
}

std::shared_ptr<File> TakeFile(HANDLE handle) {
  std::lock_guard<std::mutex> hold(tableLock);
  auto it = files.find(handle);
  if (it == files.end()) return nullptr;
  std::shared_ptr<File> file = std::move(it->second);
  files.erase(it);
  return file;
}

// The open file a read or write goes to, with the right it needs; null with
// the last error set when the call cannot go ahead. The count starts at 0.
std::shared_ptr<File> FileFor(HANDLE handle, DWORD right, const void* buffer, DWORD size,
                              DWORD* count, void* overlapped) {
  if (count != nullptr) *count = 0;
  if (overlapped != nullptr || (buffer == nullptr && size > 0)) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<File> file = FindFile(handle);
  if (!file || (file->access & right) == 0) {
    Fail(file ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return file;
}

HANDLE AddFile(std::shared_ptr<File> file) {
  HANDLE handle = file.get();
  files.emplace(handle, std::move(file));
  return handle;
}

// Whether an open of (access, share) on the file clashes with a handle that is
// open already, in either direction; call with the table locked.
bool SharingClash(dev_t device, ino_t inode, DWORD access, DWORD share) {
  for (const auto& [handle, open] : files) {
    if (open->pending || open->device != device || open->inode != inode) continue;
    const bool theyRefuse = ((access & GENERIC_READ) && !(open->share & FILE_SHARE_READ)) ||
                            ((access & GENERIC_WRITE) && !(open->share & FILE_SHARE_WRITE));
    const bool weRefuse = ((open->access & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
                          ((open->access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE));
    if (theyRefuse || weRefuse) return true;
  }
  return false;
}

// Any handle open on the file (delete and rename need none); table locked.
bool InUse(const struct stat& st) {
  return std::any_of(files.begin(), files.end(), [&](const auto& entry) {
    return !entry.second->pending && entry.second->device == st.st_dev &&
           entry.second->inode == st.st_ino;
  });
}

// A regular file of one name: the only kind of file the device has.
bool DeviceFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

bool Listable(const struct stat& st) { return S_ISDIR(st.st_mode) || DeviceFile(st); }

// The device marks a file read-only; the host's owner write bit stands for it,
// and it holds for the root user too.
bool ReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

FILETIME ToFiletime(const timespec& t) {
  const int64_t ticks = static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
  const int64_t since1601 = ticks + static_cast<int64_t>(kUnixEpochAsFiletime);
  const uint64_t value = since1601 < 0 ? 0 : static_cast<uint64_t>(since1601);
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

void Fill(const struct stat& st, const std::string& name, const std::u16string& wide,
          WIN32_FIND_DATAW& data) {
  std::memset(&data, 0, sizeof data);
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISREG(st.st_mode)) attributes |= FILE_ATTRIBUTE_ARCHIVE;
  if (ReadOnly(st)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (name.starts_with('.')) attributes |= FILE_ATTRIBUTE_HIDDEN;
  data.dwFileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  data.ftCreationTime = ToFiletime(st.st_ctim);
  data.ftLastAccessTime = ToFiletime(st.st_atim);
  data.ftLastWriteTime = ToFiletime(st.st_mtim);
  // A folder has no size on the device.
  const auto size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size);
  data.dwOID = static_cast<DWORD>(st.st_ino);
  std::copy(wide.begin(), wide.end(), data.cFileName);
}

// The record of `name` in the folder, when it is one a listing shows.
bool Describe(int folder, const std::string& name, WIN32_FIND_DATAW& data) {
  if (name == "." || name == ".." || fs::IsPendingName(name)) return false;
  std::u16string wide;
  if (!fs::HostNameToUtf16(name, wide) || wide.size() >= static_cast<size_t>(MAX_PATH)) {
    return false;
  }
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !Listable(st)) {
    return false;
  }
  Fill(st, name, wide, data);
  return true;
}

bool NextEntry(Search& search, WIN32_FIND_DATAW& data) {
  if (!search.dir) return false;
  const int folder = ::dirfd(search.dir.get());
  while (const dirent* entry = ::readdir(search.dir.get())) {
    if (Describe(folder, entry->d_name, data)) return true;
  }
  return false;
}

// A parsed path and the folder it names its last name in, opened beneath the root.
struct Place {
  DevicePath path;
  UniqueFd folder;
};

bool Locate(const wchar_t* text, PathUse use, int folderFlags, Place& place) {
  DWORD error = ERROR_SUCCESS;
  if (!fs::ParseDevicePath(text, use, place.path, error)) return Fail(error);
  UniqueFd root = fs::OpenRoot(error);
  if (!root.valid()) return Fail(error);
  place.folder = fs::OpenFolder(root.get(), place.path.folders, folderFlags, error);
  if (!place.folder.valid()) return Fail(error);
  return 1;
}

// The regular file `name` in `folder`, for delete and rename.
bool StatFile(int folder, const std::string& name, struct stat& st) {
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(fs::ErrorOfErrno(errno, false));
  }
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (!DeviceFile(st)) return Fail(ERROR_FILE_NOT_FOUND);
  return 1;
}

std::string TemporaryName() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) break;
  }
  std::string name(fs::kPendingPrefix);
  for (unsigned char b : bytes) name += kLetters[b % (sizeof kLetters - 1)];
  return name;
}

// Opens an existing file or makes one, telling which; -1 with errno set.
UniqueFd OpenOrCreate(int folder, const std::string& name, int flags, DWORD disposition,
                      bool& existed) {
  const bool mayCreate = disposition != OPEN_EXISTING;
  const bool mayOpen = disposition != CREATE_NEW;
  for (int round = 0; round < kTemporaryNameTries; ++round) {
    if (mayCreate) {
      UniqueFd made = fs::OpenEntry(folder, name, flags | O_CREAT | O_EXCL, kFileMode);
      if (made.valid() || errno != EEXIST || !mayOpen) {
        existed = !made.valid() && errno == EEXIST;
        return made;
      }
    }
    UniqueFd opened = fs::OpenEntry(folder, name, flags, 0);
    if (opened.valid() || errno != ENOENT || !mayCreate) {
      existed = true;
      return opened;
    }
    // Removed between the two calls: try again.
  }
  errno = EAGAIN;
  return UniqueFd();
}

// The unnamed data of a pending file under a fresh hidden name in its folder.
bool LinkUnnamed(const File& file, std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(file.fd.get());
  for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
    name = TemporaryName();
    // AT_EMPTY_PATH needs a capability on many kernels; the descriptor's
    // entry under /proc names the same file for anyone.
    if (::linkat(file.fd.get(), "", file.folder.get(), name.c_str(), AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST &&
         ::linkat(AT_FDCWD, self.c_str(), file.folder.get(), name.c_str(), AT_SYMLINK_FOLLOW) ==
             0)) {
      return true;
    }
    if (errno != EEXIST) return Fail(fs::ErrorOfErrno(errno, false));
  }
  return Fail(ERROR_FILE_EXISTS);
}

}  // namespace

HANDLE FindFirstFileW(const wchar_t* fileName, WIN32_FIND_DATAW* findData) {
  if (findData == nullptr) return FailHandle(ERROR_INVALID_PARAMETER);
  DevicePath path;
  DWORD error = ERROR_SUCCESS;
  if (!fs::ParseDevicePath(fileName, PathUse::kSearch, path, error)) return FailHandle(error);
  UniqueFd root = fs::OpenRoot(error);
  if (!root.valid()) return FailHandle(error);
  UniqueFd folder =
      fs::OpenFolder(root.get(), path.folders, path.everything ? O_RDONLY : O_PATH, error);
  if (!folder.valid()) return FailHandle(error);
  auto search = std::make_shared<Search>();
  if (path.everything) {
    search->dir.reset(::fdopendir(folder.get()));
    if (!search->dir) return FailHandle(fs::ErrorOfErrno(errno, true));
    folder.Release();  // the stream owns it now
    if (!NextEntry(*search, *findData)) return FailHandle(ERROR_FILE_NOT_FOUND);
  } else if (!Describe(folder.get(), path.name, *findData)) {
    return FailHandle(ERROR_FILE_NOT_FOUND);
  }
  std::lock_guard<std::mutex> hold(tableLock);
  HANDLE handle = search.get();
  searches.emplace(handle, std::move(search));
  return handle;
}

BOOL FindNextFileW(HANDLE findFile, WIN32_FIND_DATAW* findData) {
  if (findData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<Search> search;
  {
    std::lock_guard<std::mutex> hold(tableLock);
    auto it = searches.find(findFile);
    if (it == searches.end()) return Fail(ERROR_INVALID_HANDLE);
    search = it->second;
  }
  std::lock_guard<std::mutex> hold(search->lock);
  if (!NextEntry(*search, *findData)) return Fail(ERROR_NO_MORE_FILES);
  return 1;
}

BOOL FindClose(HANDLE findFile) {
  std::lock_guard<std::mutex> hold(tableLock);
  if (searches.erase(findFile) == 0) return Fail(ERROR_INVALID_HANDLE);
  return 1;
}

HANDLE CreateFileW(const wchar_t* fileName, DWORD desiredAccess, DWORD shareMode,
                   void* securityAttributes, DWORD creationDisposition,
                   DWORD /*flagsAndAttributes*/, HANDLE templateFile) {
  if (securityAttributes != nullptr || templateFile != nullptr || desiredAccess == 0 ||
      (desiredAccess & ~kAccessBits) != 0 || (shareMode & ~kShareBits) != 0 ||
      creationDisposition < CREATE_NEW || creationDisposition > OPEN_ALWAYS) {
    return FailHandle(ERROR_INVALID_PARAMETER);
  }
  Place place;
  if (!Locate(fileName, PathUse::kFile, O_PATH, place)) return INVALID_HANDLE_VALUE;
  // Emptying needs write access to the host file, whatever the handle may do.
  const bool truncate = creationDisposition == CREATE_ALWAYS;
  const bool writes = (desiredAccess & GENERIC_WRITE) != 0 || truncate;
  const bool reads = (desiredAccess & GENERIC_READ) != 0;
  // O_NONBLOCK: opening a pipe must not wait for its other end (it is refused below).
  const int flags = (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY) | O_NONBLOCK |
                    O_NOCTTY;
  bool existed = false;
  UniqueFd fd = OpenOrCreate(place.folder.get(), place.path.name, flags, creationDisposition,
                             existed);
  if (!fd.valid()) return FailHandle(fs::ErrorOfErrno(errno, false));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return FailHandle(fs::ErrorOfErrno(errno, false));
  if (S_ISDIR(st.st_mode)) return FailHandle(ERROR_ACCESS_DENIED);
  if (!DeviceFile(st)) return FailHandle(ERROR_FILE_NOT_FOUND);
  if (existed && writes && ReadOnly(st)) return FailHandle(ERROR_ACCESS_DENIED);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

  auto file = std::make_shared<File>();
  file->device = st.st_dev;
  file->inode = st.st_ino;
  file->access = desiredAccess;
  file->share = shareMode;
  std::lock_guard<std::mutex> hold(tableLock);
  if (SharingClash(st.st_dev, st.st_ino, desiredAccess, shareMode)) {
    return FailHandle(ERROR_SHARING_VIOLATION);
  }
  if (truncate && existed && ::ftruncate(fd.get(), 0) != 0) {
    return FailHandle(fs::ErrorOfErrno(errno, false));
  }
  file->fd = std::move(fd);
  HANDLE handle = AddFile(std::move(file));
  // As on the device: success, and the last error tells that the file was there.
  const bool tells = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
  SetLastError(tells && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD numberOfBytesToRead, DWORD* numberOfBytesRead,
              void* overlapped) {
  std::shared_ptr<File> open =
      FileFor(file, GENERIC_READ, buffer, numberOfBytesToRead, numberOfBytesRead, overlapped);
  if (!open) return 0;
  if (const auto error = faults::ReadFailure()) return Fail(fs::ErrorOfErrno(*error, false));
  ssize_t n;
  do {
    n = ::read(open->fd.get(), buffer, numberOfBytesToRead);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(fs::ErrorOfErrno(errno, false));
  if (numberOfBytesRead != nullptr) *numberOfBytesRead = static_cast<DWORD>(n);
  return 1;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD numberOfBytesToWrite,
               DWORD* numberOfBytesWritten, void* overlapped) {
  std::shared_ptr<File> open = FileFor(file, GENERIC_WRITE, buffer, numberOfBytesToWrite,
                                       numberOfBytesWritten, overlapped);
  if (!open) return 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  DWORD done = 0;
  // An injected failure writes half of the bytes first, as a filling disk does.
  const std::optional<int> failure = faults::WriteFailure();
  const DWORD reach = failure ? numberOfBytesToWrite / 2 : numberOfBytesToWrite;
  // A write may take less than it was given; the rest goes in further calls.
  while (done < reach) {
    const size_t chunk = faults::WriteChunk(reach - done);
    const ssize_t n = ::write(open->fd.get(), bytes + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (numberOfBytesWritten != nullptr) *numberOfBytesWritten = done;
      return Fail(n == 0 ? ERROR_DISK_FULL : fs::ErrorOfErrno(errno, false));
    }
    done += static_cast<DWORD>(n);
  }
  if (numberOfBytesWritten != nullptr) *numberOfBytesWritten = done;
  if (failure) return Fail(fs::ErrorOfErrno(*failure, false));
  return 1;
}

BOOL CloseHandle(HANDLE object) {
  // A pending file's stand-in goes with the last reference (File's destructor).
  if (!TakeFile(object)) return Fail(ERROR_INVALID_HANDLE);
  return 1;
}

BOOL CreateDirectoryW(const wchar_t* pathName, void* securityAttributes) {
  if (securityAttributes != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  Place place;
  if (!Locate(pathName, PathUse::kFolder, O_PATH, place)) return 0;
  if (place.path.name.empty()) return Fail(ERROR_ALREADY_EXISTS);  // the root
  if (::mkdirat(place.folder.get(), place.path.name.c_str(), kFolderMode) != 0) {
    return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : fs::ErrorOfErrno(errno, true));
  }
  return 1;
}

BOOL DeleteFileW(const wchar_t* fileName) {
  Place place;
  if (!Locate(fileName, PathUse::kFile, O_PATH, place)) return 0;
  std::lock_guard<std::mutex> hold(tableLock);
  struct stat st {};
  if (!StatFile(place.folder.get(), place.path.name, st)) return 0;
  if (ReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
  if (InUse(st)) return Fail(ERROR_SHARING_VIOLATION);
  if (::unlinkat(place.folder.get(), place.path.name.c_str(), 0) != 0) {
    return Fail(fs::ErrorOfErrno(errno, false));
  }
  return 1;
}

BOOL DeleteAndRenameFile(const wchar_t* destination, const wchar_t* source) {
  Place to;
  Place from;
  if (!Locate(destination, PathUse::kFile, O_PATH, to)) return 0;
  if (!Locate(source, PathUse::kFile, O_PATH, from)) return 0;
  std::lock_guard<std::mutex> hold(tableLock);
  struct stat target {};
  struct stat moved {};
  if (!StatFile(to.folder.get(), to.path.name, target)) return 0;
  if (!StatFile(from.folder.get(), from.path.name, moved)) return 0;
  if (ReadOnly(target)) return Fail(ERROR_ACCESS_DENIED);
  if (InUse(target) || InUse(moved)) return Fail(ERROR_SHARING_VIOLATION);
  if (::renameat(from.folder.get(), from.path.name.c_str(), to.folder.get(),
                 to.path.name.c_str()) != 0) {
    return Fail(errno == EXDEV ? ERROR_NOT_SAME_DEVICE : fs::ErrorOfErrno(errno, false));
  }
  return 1;
}

HANDLE CreatePendingFileW(const wchar_t* target) {
  Place place;
  if (!Locate(target, PathUse::kFile, O_PATH, place)) return INVALID_HANDLE_VALUE;
  struct stat st {};
  if (::fstatat(place.folder.get(), place.path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!DeviceFile(st) || ReadOnly(st)) return FailHandle(ERROR_ACCESS_DENIED);
  } else if (errno != ENOENT) {
    return FailHandle(fs::ErrorOfErrno(errno, false));
  }
  auto file = std::make_shared<File>();
  file->access = GENERIC_READ | GENERIC_WRITE;
  file->pending = true;
  file->target = place.path.name;
  if (!faults::NoTmpfile()) {
    file->fd = fs::OpenEntry(place.folder.get(), ".", O_TMPFILE | O_RDWR, kFileMode);
    // Where the file system has no unnamed files, a named stand-in serves.
    if (!file->fd.valid() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return FailHandle(fs::ErrorOfErrno(errno, false));
    }
  }
  for (int tries = 0; !file->fd.valid() && tries < kTemporaryNameTries; ++tries) {
    std::string name = TemporaryName();
    file->fd = fs::OpenEntry(place.folder.get(), name, O_RDWR | O_CREAT | O_EXCL, kFileMode);
    if (file->fd.valid()) {
      file->temporaryName = std::move(name);
    } else if (errno != EEXIST) {
      return FailHandle(fs::ErrorOfErrno(errno, false));
    }
  }
  if (!file->fd.valid()) return FailHandle(ERROR_FILE_EXISTS);
  file->folder = std::move(place.folder);
  std::lock_guard<std::mutex> hold(tableLock);
  return AddFile(std::move(file));
}

BOOL CommitPendingFile(HANDLE handle) {
  std::shared_ptr<File> file;
  {
    std::lock_guard<std::mutex> hold(tableLock);
    auto it = files.find(handle);
    if (it == files.end() || !it->second->pending) return Fail(ERROR_INVALID_HANDLE);
    file = std::move(it->second);
    files.erase(it);
  }
  // The data reaches the disk before its name does, so even a power loss
  // leaves the old file or the whole new one.
  if (::fdatasync(file->fd.get()) != 0) return Fail(fs::ErrorOfErrno(errno, false));
  std::string name = file->temporaryName;
  if (name.empty() && !LinkUnnamed(*file, name)) return 0;
  if (::renameat(file->folder.get(), name.c_str(), file->folder.get(), file->target.c_str()) !=
      0) {
    const DWORD error = fs::ErrorOfErrno(errno, false);
    ::unlinkat(file->folder.get(), name.c_str(), 0);
    file->committed = true;  // its stand-in is gone already
    return Fail(error);
  }
  file->committed = true;
  return 1;
}

}  // namespace platform
