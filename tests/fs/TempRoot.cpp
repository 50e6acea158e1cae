/*
 * Builds and clears the folder tree that each file test runs in, and gives the tests a view of it
 * from the host's side. SetUp points the platform's device root at the new tree and TearDown takes
 * it back before deleting. Write, Read, HostNames and Snapshot go straight to the host, so they
 * can check the device calls independently; Listed alone goes through those calls. Comparing the
 * two views shows what a listing hides.
 */
#include "TempRoot.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Faults.h"

namespace quillora::test {

namespace stdfs = std::filesystem;

void TempRoot::SetUp() {
  std::string pattern = ::testing::TempDir() + "quillora-fs-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  base = pattern;
  root = base + "/device";
  outside = base + "/outside";
  ASSERT_TRUE(stdfs::create_directory(root));
  ASSERT_TRUE(stdfs::create_directories(outside + "/inner"));
  std::ofstream(outside + "/secret.txt") << "the secret";
  std::ofstream(outside + "/inner/deep.txt") << "deeper";
  platform::SetDeviceRoot(root);
}

void TempRoot::TearDown() {
  // Faults are reset first, so that nothing a test has set reaches the next one.
  platform::ResetFaults();
  platform::SetDeviceRoot("");
  std::error_code ignored;
  for (const auto& entry : stdfs::recursive_directory_iterator(base, ignored)) {
    // Owner rights are added back because remove_all cannot empty a folder it may not enter or
    // write to. Links are skipped, since changing permissions would follow them to their target.
    if (!entry.is_symlink()) stdfs::permissions(entry.path(), stdfs::perms::owner_all,
                                                stdfs::perm_options::add, ignored);
  }
  stdfs::remove_all(base, ignored);
}

void TempRoot::Write(const std::string& relative, const std::string& content, int mode) const {
  const std::string path = Host(relative);
  // The stream closes at the end of this statement, and the mode is set only then: a file of mode
  // 0444 could not be opened for writing on a second call, and chmod, unlike creation, ignores the
  // umask.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::optional<std::string> TempRoot::Read(const std::string& relative) const {
  std::ifstream in(Host(relative), std::ios::binary);
  // Keeps a file that cannot be opened apart from an empty one, which gives "".
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> TempRoot::HostNames(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(relative.empty() ? root : Host(relative))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::u16string> TempRoot::Listed(const std::wstring& folder) {
  using namespace platform;
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW data;
  // The star is simply appended, so the folder must end in a backslash: "\Up\" becomes "\Up\*".
  HANDLE search = FindFirstFileW((folder + L"*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.emplace_back(data.cFileName);
  } while (FindNextFileW(search, &data));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  auto describe = [](const stdfs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // The inode number shows a file that was replaced by another with equal content.
    std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino) +
                       " ";
    if (S_ISLNK(st.st_mode)) {
      text += stdfs::read_symlink(path).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  };
  // The folder itself is recorded too, under ".".
  entries["."] = describe(folder);
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    entries[stdfs::relative(entry.path(), folder).string()] = describe(entry.path());
  }
  return entries;
}

// Widens byte by byte without decoding, so it fits ASCII text only.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

uint64_t Ticks(const platform::FILETIME& time) {
  // The cast comes before the shift, as a 32-bit value cannot be shifted by 32.
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace quillora::test
