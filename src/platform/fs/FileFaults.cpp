#include "platform/fs/FileFaults.h"

#include <algorithm>
#include <cerrno>

#include "platform/Faults.h"

namespace platform {

void FileFaults::Reset() {
  fsNoOpenat2 = false;
  fsNoTmpfile = false;
  fsWriteLimit = 0;
  fsWriteFailsFrom = 0;
  fsWriteErrno = 0;
  fsReadFailsFrom = 0;
  fsReadErrno = 0;
}

FileFaults& fileFaults() {
  return ServiceFaults<FileFaults>();
}

namespace faults {

bool NoOpenat2() { return fileFaults().fsNoOpenat2; }

bool NoTmpfile() { return fileFaults().fsNoTmpfile; }

std::optional<int> ReadFailure() {
  FileFaults& f = fileFaults();
  if (!ReachedOne(f.fsReadFailsFrom)) return std::nullopt;
  const int error = f.fsReadErrno;
  return error != 0 ? error : EIO;
}

std::optional<int> WriteFailure() {
  FileFaults& f = fileFaults();
  if (!ReachedOne(f.fsWriteFailsFrom)) return std::nullopt;
  const int error = f.fsWriteErrno;
  return error != 0 ? error : ENOSPC;
}

size_t WriteChunk(size_t length) {
  const int limit = fileFaults().fsWriteLimit;
  return limit > 0 ? std::min(length, static_cast<size_t>(limit)) : length;
}

}  // namespace faults

}  // namespace platform
