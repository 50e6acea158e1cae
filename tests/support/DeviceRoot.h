// A private device root for one test, removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs/FileSystem.h"

namespace quillora::test {

class TempDeviceRoot {
 public:
  TempDeviceRoot() {
    char pattern[] = "/tmp/quillora-device-XXXXXX";
    if (::mkdtemp(pattern)) path = pattern;
    platform::SetDeviceRoot(path.string());
  }
  ~TempDeviceRoot() {
    platform::SetDeviceRoot("");
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  const std::filesystem::path& Path() const { return path; }

  void Write(const std::string& relative, const std::string& content) const {
    std::ofstream(path / relative, std::ios::binary) << content;
  }
  // The file's content, or nullopt when it does not exist.
  std::optional<std::string> Read(const std::string& relative) const {
    std::ifstream in(path / relative, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every name below the folder, hidden ones too: a temporary file would show.
  size_t Entries(const std::string& relative = "") const {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path / relative)) {
      (void)entry;
      ++n;
    }
    return n;
  }

 private:
  std::filesystem::path path;
};

}  // namespace quillora::test
