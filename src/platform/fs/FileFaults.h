// The file system's test switches and the seams FileSystem.cpp and Beneath.cpp call.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>

namespace platform {

struct FileFaults {
  std::atomic<bool> fsNoOpenat2{false};  // resolve by the openat walk, as without openat2
  std::atomic<bool> fsNoTmpfile{false};  // pending files are named, as where O_TMPFILE fails
  // > 0: each write call under WriteFile takes at most this many bytes, as a write may
  std::atomic<int> fsWriteLimit{0};
  // > 0: the n-th WriteFile from now and every one after it fail, as on a disk
  // that has filled up: each writes half its bytes, then fails with the errno
  // fsWriteErrno (0: ENOSPC).
  std::atomic<int> fsWriteFailsFrom{0};
  std::atomic<int> fsWriteErrno{0};
  // > 0: the n-th ReadFile from now and every one after it fail before reading
  // anything, with the errno fsReadErrno (0: EIO).
  std::atomic<int> fsReadFailsFrom{0};
  std::atomic<int> fsReadErrno{0};

  void Reset();
};

FileFaults& fileFaults();

namespace faults {

bool NoOpenat2();
bool NoTmpfile();
// The errno this ReadFile fails with before reading anything, if it is to fail.
std::optional<int> ReadFailure();
// The errno this WriteFile fails with once it has written half its bytes, if
// it is to fail.
std::optional<int> WriteFailure();
// What one write call under WriteFile may take of `length` bytes.
size_t WriteChunk(size_t length);

}  // namespace faults

}  // namespace platform
