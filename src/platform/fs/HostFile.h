// Files of the host itself (not the device's file system): the program's own
// records.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Opens `path` for writing as the stream mode "w" does (created if missing,
// emptied if present), but private: a new file gets mode 0600, and an
// existing one of this user is set to it. Null on failure (errno says why).
std::FILE* OpenPrivateForWriting(const std::string& path);

}  // namespace platform
