// Shared by the fuzz targets: a private scratch folder per process, removed
// when the process ends, so that no target leaves files behind, and small
// file and socket routines.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzzsupport {

// The process's scratch folder below $TMPDIR (or /tmp), made on first use
// and removed with everything in it when the process ends, however it ends:
// libFuzzer leaves by _Exit, past every atexit handler, and a crash or a
// time-out kills it. A small shell started here waits on a pipe whose only
// writer is this process and removes the folder when the pipe closes.
inline const std::filesystem::path& Scratch() {
  static const std::filesystem::path folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillora-fuzz-scratch-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char script[] = "while read -r _; do :; done; exec rm -rf -- \"$0\"";
    char* argv[] = {sh, dashC, script, pattern.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid;
    if (posix_spawn(&pid, sh, &actions, nullptr, argv, envp) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    // ends[1] stays open, unused, for the life of the process.
    return std::filesystem::path(pattern);
  }();
  return folder;
}

inline void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Sends all of `data` on the socket, or as much as goes before it fails.
inline void WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Empties `folder` (links removed, never followed) and leaves it in place.
inline void Empty(const std::filesystem::path& folder) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace fuzzsupport
