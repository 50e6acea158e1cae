// Hostile paths against a root with a sibling folder and links that point
// out of the root: every operation fails, and nothing anywhere below the test
// folder changes, whichever way names are resolved. Hard links count as
// links: a regular file with a second name, outside the root or inside it.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <filesystem>

#include "TempRoot.h"
#include "platform/fs/FileFaults.h"

namespace quillora::test {
namespace {

using namespace platform;

struct Mode {
  const char* name;
  bool walk;        // resolve by the openat walk instead of openat2
  bool namedFiles;  // pending files named instead of unnamed
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

class Confinement : public TempRoot, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    fileFaults().fsNoOpenat2 = GetParam().walk;
    fileFaults().fsNoTmpfile = GetParam().namedFiles;
    std::filesystem::create_directory(Host("A"));
    Write("A/inside.txt", "inside");
    ::symlink("../outside", Host("linkdir").c_str());
    ::symlink(outside.c_str(), Host("linkabs").c_str());
    ::symlink((outside + "/secret.txt").c_str(), Host("linkfile").c_str());
    ::symlink((outside + "/new.txt").c_str(), Host("linknew").c_str());
    ::symlink("../../outside", Host("A/up").c_str());
    ::link((outside + "/secret.txt").c_str(), Host("hardfile").c_str());
    Write("A/twin.txt", "one file, two names");
    ::link(Host("A/twin.txt").c_str(), Host("A/twin2.txt").c_str());
  }
};

// Each operation reports whether it did what it was asked.
const std::vector<std::pair<const char*, std::function<bool(const std::wstring&)>>>&
Operations() {
  static const std::vector<std::pair<const char*, std::function<bool(const std::wstring&)>>>
      operations = {
          {"open read",
           [](const std::wstring& path) {
             HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
             if (file == INVALID_HANDLE_VALUE) return false;
             char buffer[64];
             DWORD got = 0;
             ReadFile(file, buffer, sizeof buffer, &got, nullptr);
             CloseHandle(file);
             return true;
           }},
          {"open write create",
           [](const std::wstring& path) {
             for (DWORD disposition : {CREATE_ALWAYS, OPEN_ALWAYS, CREATE_NEW}) {
               HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         disposition, 0, nullptr);
               if (file == INVALID_HANDLE_VALUE) continue;
               DWORD put = 0;
               WriteFile(file, "owned", 5, &put, nullptr);
               CloseHandle(file);
               return true;
             }
             return false;
           }},
          {"find",
           [](const std::wstring& path) {
             WIN32_FIND_DATAW data;
             for (const std::wstring& pattern : {path, path + L"\\*"}) {
               HANDLE search = FindFirstFileW(pattern.c_str(), &data);
               if (search != INVALID_HANDLE_VALUE) {
                 FindClose(search);
                 return true;
               }
             }
             return false;
           }},
          {"create folder",
           [](const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr) != 0; }},
          {"delete", [](const std::wstring& path) { return DeleteFileW(path.c_str()) != 0; }},
          {"rename from",
           [](const std::wstring& path) {
             return DeleteAndRenameFile(L"\\A\\inside.txt", path.c_str()) != 0;
           }},
          {"rename to",
           [](const std::wstring& path) {
             return DeleteAndRenameFile(path.c_str(), L"\\A\\inside.txt") != 0;
           }},
          {"pending file",
           [](const std::wstring& path) {
             HANDLE file = CreatePendingFileW(path.c_str());
             if (file == INVALID_HANDLE_VALUE) return false;
             DWORD put = 0;
             WriteFile(file, "owned", 5, &put, nullptr);
             return CommitPendingFile(file) != 0;
           }},
      };
  return operations;
}

TEST_P(Confinement, EveryHostilePathFailsAndLeavesEverythingAsItWas) {
  std::wstring withBackslashes = Wide(outside + "/secret.txt");
  std::replace(withBackslashes.begin(), withBackslashes.end(), L'/', L'\\');
  const std::vector<std::pair<const char*, std::wstring>> paths = {
      {"parent of the root", L"\\.."},
      {"parent then outside", L"\\..\\outside\\secret.txt"},
      {"two parents", L"\\..\\.."},
      {"down and back out", L"\\A\\..\\..\\outside\\secret.txt"},
      {"dot then parent", L"\\.\\..\\outside"},
      {"no leading backslash", L"..\\outside\\secret.txt"},
      {"drive letter", L"C:\\..\\outside\\secret.txt"},
      {"absolute host path as a name", L"\\" + Wide(outside + "/secret.txt")},
      {"absolute host path in backslashes", withBackslashes},
      {"slash inside names", L"\\A/../../outside/secret.txt"},
      {"link to the outside folder", L"\\linkdir"},
      {"file through that link", L"\\linkdir\\secret.txt"},
      {"new file through that link", L"\\linkdir\\new.txt"},
      {"folder through that link", L"\\linkdir\\inner"},
      {"absolute link", L"\\linkabs\\secret.txt"},
      {"link to the outside file", L"\\linkfile"},
      {"dangling link to outside", L"\\linknew"},
      {"link deeper down", L"\\A\\up\\secret.txt"},
      {"hard link to the outside file", L"\\hardfile"},
      {"hard link inside the root", L"\\A\\twin.txt"},
      {"its second name", L"\\A\\twin2.txt"},
      {"name of 260 bytes", L"\\" + std::wstring(260, L'a')},
      {"name of 4096 bytes", L"\\" + std::wstring(4096, L'a')},
      {"path of 4096 bytes", L"\\A" + std::wstring(2000, L'\\') + L"..\\outside"},
      {"embedded zero", std::wstring(L"\\linkdir\0\\..\\secret.txt", 23)},
      {"lone high surrogate", std::wstring(L"\\") + wchar_t(0xD800) + L"x"},
      {"lone low surrogate", std::wstring(L"\\linkdir\\") + wchar_t(0xDC00)},
      {"beyond U+10FFFF", std::wstring(L"\\") + wchar_t(0x110000)},
  };
  auto before = Snapshot(base);
  for (const auto& [what, path] : paths) {
    for (const auto& [operation, run] : Operations()) {
      EXPECT_FALSE(run(path)) << operation << ": " << what;
      auto after = Snapshot(base);
      EXPECT_EQ(after, before) << operation << ": " << what;
      before = std::move(after);  // one change is reported once
    }
  }
  // Listings leave every kind of link out.
  EXPECT_EQ(Listed(L"\\"), std::vector<std::u16string>{u"A"});
  EXPECT_EQ(Listed(L"\\A\\"), std::vector<std::u16string>{u"inside.txt"});
}

TEST_P(Confinement, TheSameOperationsWorkOnAPlainPathInside) {
  // The table above proves nothing if the operations fail everywhere.
  for (const auto& [operation, run] : Operations()) {
    const std::string name = operation == std::string("create folder") ? "B" : "target.txt";
    if (operation == std::string("rename to") || operation == std::string("delete") ||
        operation == std::string("open read") || operation == std::string("find")) {
      Write("A/" + name, "x");
    }
    if (operation == std::string("rename from")) Write("A/source.txt", "x");
    const std::wstring path = operation == std::string("rename from")
                                  ? L"\\A\\source.txt"
                                  : L"\\A\\" + Wide(name);
    EXPECT_TRUE(run(path)) << operation << ": " << GetLastError();
    Write("A/inside.txt", "inside");
  }
}

INSTANTIATE_TEST_SUITE_P(Resolution, Confinement,
                         ::testing::Values(Mode{"Openat2", false, false},
                                           Mode{"Walk", true, false},
                                           Mode{"NamedPendingFiles", false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quillora::test
