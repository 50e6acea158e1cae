// A private folder for one test: the device root "device" inside it and a
// sibling "outside" that nothing done below the root may touch.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/FileSystem.h"

namespace quillora::test {

class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host paths relative to the root.
  std::string Host(const std::string& relative) const { return root + "/" + relative; }
  void Write(const std::string& relative, const std::string& content, int mode = 0644) const;
  std::optional<std::string> Read(const std::string& relative) const;
  // The names in a folder below the root as the host has them, sorted.
  std::vector<std::string> HostNames(const std::string& relative = "") const;
  // The names a listing of the device folder gives, sorted; empty when it fails.
  static std::vector<std::u16string> Listed(const std::wstring& folder);

  std::string base;
  std::string root;
  std::string outside;
};

// Every entry below `folder`, links not followed: type, mode, size, change
// time and content (a link's target), so that two snapshots differ when
// anything was created, removed, written or renamed.
std::map<std::string, std::string> Snapshot(const std::string& folder);

std::wstring Wide(const std::string& text);
uint64_t Ticks(const platform::FILETIME& time);

}  // namespace quillora::test
