// Files of the web root, the folder the browser viewer's pages come from. They
// are opened by the same beneath-resolution as the device root's: no "..", no
// symbolic link followed (not even one that stays inside), and a file with a
// second hard link left out, since it may be a name of a file elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::fs {

enum class WebFileResult : uint8_t {
  kFound,
  kMissing,   // no such file beneath the root, a link, a folder, a second name
  kTooLarge,  // larger than the caller takes
  kFailed,    // the root or the file could not be read
};

struct WebFile {
  std::vector<uint8_t> bytes;
  int64_t modified = 0;  // seconds since 1970
  uint64_t inode = 0;
};

// Reads the file named by `names` (checked names: none empty, ".", ".." or
// holding a "/") beneath the folder `root`, when it is a regular file of at
// most `maxBytes` bytes.
WebFileResult ReadWebFile(const std::string& root, std::span<const std::string> names,
                          size_t maxBytes, WebFile& file);

}  // namespace platform::fs
