// The file calls on ordinary paths: listings and their records, the path
// rules, dispositions, sharing, reads and writes, folders, delete and rename.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "TempRoot.h"
#include "platform/fs/FileFaults.h"

namespace quillora::test {
namespace {

using namespace platform;

using FileSystem = TempRoot;

// FILETIME counts 100 ns ticks from 1601, so a Unix time becomes seconds * 10000000 + nanoseconds
// / 100 on top of this base.
constexpr uint64_t kUnixEpoch = 116444736000000000ULL;  // 1970-01-01 as a FILETIME

// Uses lstat, so a link is described itself and not its target. A missing path fails the test but
// does not stop it; the caller then gets a zeroed struct.
struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// With the default share of 0 the handle tolerates no second open of the same file, so tests that
// hold two handles must pass share flags. The default OPEN_EXISTING never creates a file.
HANDLE Open(const wchar_t* path, DWORD access, DWORD share = 0,
            DWORD disposition = OPEN_EXISTING) {
  return CreateFileW(path, access, share, nullptr, disposition, 0, nullptr);
}

// Fills the root with one entry of each kind, lists it once with a bare star, then compares names,
// attributes, sizes, times and the name buffer against what the host reports.
TEST_F(FileSystem, ListingGivesFoldersAndFilesWithTheirRecords) {
  std::filesystem::create_directory(Host("Docs"));
  Write("plain.txt", "hello");
  Write("locked.txt", "x", 0444);
  Write(".hidden", "h");
  Write("big.bin", "");
  // The size needs both halves of the record: 5 GiB + 3 is 2^32 + 2^30 + 3, so nFileSizeHigh must
  // be 1 and nFileSizeLow 1073741827. A listing that dropped the high half would show about 1 GiB.
  ASSERT_EQ(::truncate(Host("big.bin").c_str(), (off_t{5} << 30) + 3), 0);  // sparse
  // UTF-8 bytes of U+00E9 and U+1F600. The listing must give them as UTF-16, where the second
  // takes a surrogate pair, so the whole name is 7 units long.
  Write("\xC3\xA9\xF0\x9F\x98\x80.txt", "u");
  // utimensat takes the access time first and the modification time second. The 5 ns lie below one
  // 100 ns tick and must vanish, while 123456789 ns must become 1234567 ticks. The times are set
  // after Write, because writing would renew the modification time.
  const timespec times[2] = {{1500000000, 5}, {1000000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Host("plain.txt").c_str(), times, 0), 0);
  // What a listing leaves out: links, pipes, uploads in progress, names that are no UTF-8.
  ::symlink("plain.txt", Host("link").c_str());
  ::mkfifo(Host("pipe").c_str(), 0600);
  Write(".quillora-upload-abcdef", "part");
  Write("bad\xFF.bin", "b");

  // The map sorts by UTF-16 unit, so the checks below do not depend on the order in which the host
  // returns its entries.
  std::map<std::u16string, WIN32_FIND_DATAW> found;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(L"\\*", &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    // The whole record is copied because the next FindNextFileW fills the same variable again.
    found[data.cFileName] = data;
  } while (FindNextFileW(search, &data));
  // FindNextFileW returns false at the end and on an error alike; only this code tells that the
  // listing ran to its end.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(search));
  // A closed search handle must be known as dead, not closed a second time.
  EXPECT_FALSE(FindClose(search));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  const std::u16string unicode = u"\u00E9\U0001F600.txt";
  std::vector<std::u16string> names;
  for (const auto& [name, record] : found) names.push_back(name);
  // Order by code unit: the dot (0x2E) comes before capitals, capitals before small letters, and
  // U+00E9 last.
  EXPECT_EQ(names, (std::vector<std::u16string>{u".hidden", u"Docs", u"big.bin", u"locked.txt",
                                                u"plain.txt", unicode}));
  struct Expect {
    std::u16string name;
    DWORD attributes;
    uint64_t size;
  };
  // A folder has size 0 whatever the host says of it. The read-only flag goes with mode 0444 and
  // the hidden flag with the leading dot, both added to ARCHIVE and not in place of it.
  for (const Expect& e : std::vector<Expect>{
           {u"Docs", FILE_ATTRIBUTE_DIRECTORY, 0},
           {u"plain.txt", FILE_ATTRIBUTE_ARCHIVE, 5},
           {u"locked.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 1},
           {u".hidden", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, 1},
           {u"big.bin", FILE_ATTRIBUTE_ARCHIVE, (uint64_t{5} << 30) + 3},
           {unicode, FILE_ATTRIBUTE_ARCHIVE, 1},
       }) {
    // For a name that was not listed, the index operator adds an empty record; its attributes are
    // 0, which matches no row, so the check still fails.
    const WIN32_FIND_DATAW& record = found[e.name];
    EXPECT_EQ(record.dwFileAttributes, e.attributes);
    EXPECT_EQ((uint64_t{record.nFileSizeHigh} << 32) | record.nFileSizeLow, e.size);
  }
  const WIN32_FIND_DATAW& plain = found[u"plain.txt"];
  EXPECT_EQ(Ticks(plain.ftLastWriteTime), 126444736001234567ULL);   // 2001-09-09 01:46:40.1234567
  EXPECT_EQ(Ticks(plain.ftLastAccessTime), 131444736000000000ULL);  // 2017-07-14 02:40:00
  const struct stat st = Stat(Host("plain.txt"));
  // The creation time is taken from the host's inode change time, which the calls above set to the
  // present. The expected value therefore has to be read from the file and cannot be a constant.
  EXPECT_EQ(Ticks(plain.ftCreationTime),
            kUnixEpoch + uint64_t(st.st_ctim.tv_sec) * 10000000 + st.st_ctim.tv_nsec / 100);
  // The identifier is the inode number cut to its low 32 bits.
  EXPECT_EQ(plain.dwOID, static_cast<DWORD>(st.st_ino));
  // The name is zero-terminated and nothing follows it.
  const WIN32_FIND_DATAW& u = found[unicode];
  // Compares 8 units: the 7 of the name and the terminator.
  EXPECT_EQ(std::u16string(u.cFileName, unicode.size() + 1), unicode + u'\0');
  // The rest of the buffer up to MAX_PATH must be zero too, so no remains of an earlier, longer
  // name reach the caller.
  EXPECT_TRUE(std::all_of(u.cFileName + unicode.size(), u.cFileName + MAX_PATH,
                          [](char16_t c) { return c == 0; }));
}

// Without a star the pattern names one entry: the search gives its record and then ends. The table
// below holds the searches that fail at the first call.
TEST_F(FileSystem, SearchOfOneNameAndSearchesThatFindNothing) {
  std::filesystem::create_directory(Host("Docs"));
  Write("Docs/a.txt", "abc");
  ::symlink("Docs/a.txt", Host("link").c_str());
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(L"\\Docs\\a.txt", &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"a.txt");
  EXPECT_EQ(data.nFileSizeLow, 3u);
  // The handle of a single-name search still takes FindNextFileW; it reports the end in the same
  // way as a full listing.
  EXPECT_FALSE(FindNextFileW(search, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  FindClose(search);
  // A folder searched by its own name gives the record of the folder, not of what is in it.
  search = FindFirstFileW(L"\\Docs", &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  FindClose(search);

  std::filesystem::create_directory(Host("Empty"));
  // A missing last name is FILE_NOT_FOUND, while a star below something that is no folder is
  // PATH_NOT_FOUND. Links count as absent in both places. An empty folder fails at once because no
  // "." or ".." records are given. Only a star alone as the last part is a pattern, so "*.txt" is
  // a bad name.
  const std::vector<std::pair<const wchar_t*, LONG>> nothing = {
      {L"\\missing", ERROR_FILE_NOT_FOUND},       {L"\\link", ERROR_FILE_NOT_FOUND},
      {L"\\Empty\\*", ERROR_FILE_NOT_FOUND},      {L"\\missing\\*", ERROR_PATH_NOT_FOUND},
      {L"\\Docs\\a.txt\\*", ERROR_PATH_NOT_FOUND}, {L"\\link\\*", ERROR_PATH_NOT_FOUND},
      {L"\\Docs\\*.txt", ERROR_INVALID_NAME},     {L"\\", ERROR_INVALID_NAME},
  };
  for (const auto& [pattern, code] : nothing) {
    EXPECT_EQ(FindFirstFileW(pattern, &data), INVALID_HANDLE_VALUE) << pattern;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(code)) << pattern;
  }
}

// Opens each path with OPEN_EXISTING in an empty root. A path that breaks a rule must get the code
// of that rule, and a valid one must get as far as the lookup and fail there, which proves that it
// was accepted.
TEST_F(FileSystem, PathsAreRefusedWithTheirCodes) {
  const std::wstring longest = L"\\" + std::wstring(255, L'n');  // a name of 255 bytes
  // The loop adds two units at a time and stops at 258, that is 129 folders named "d"; the next
  // line lengthens the last name to "dd" and reaches 259. One more unit, as in the table, is too
  // long.
  std::wstring deep;  // 259 units: the longest path
  while (deep.size() + 2 <= 259) deep += L"\\d";
  if (deep.size() < 259) deep += L"d";
  // Name length counts in UTF-8 bytes, not units: 86 euro signs are 86 units but 258 bytes, over
  // the limit of 255. Half a surrogate pair, a pair in the wrong order and a value above 0x10FFFF
  // are bad names, while U+1F600 is accepted both as a pair and as one wchar_t. The upload prefix
  // is barred only at the start of a name.
  const std::vector<std::pair<std::wstring, LONG>> cases = {
      {L"A\\b.txt", ERROR_INVALID_NAME},
      {L"C:\\b.txt", ERROR_INVALID_NAME},
      {L"", ERROR_INVALID_NAME},
      {L"\\", ERROR_INVALID_NAME},
      {L"\\A\\", ERROR_INVALID_NAME},
      {L"\\A\\\\b.txt", ERROR_INVALID_NAME},
      {L"\\.", ERROR_INVALID_NAME},
      {L"\\A\\..", ERROR_INVALID_NAME},
      {L"\\a/b", ERROR_INVALID_NAME},
      {L"\\a*", ERROR_INVALID_NAME},
      {L"\\a?", ERROR_INVALID_NAME},
      {std::wstring(L"\\") + wchar_t(0xD83D), ERROR_INVALID_NAME},
      {std::wstring(L"\\") + wchar_t(0xDE00) + wchar_t(0xD83D), ERROR_INVALID_NAME},
      {std::wstring(L"\\") + wchar_t(0x110000), ERROR_INVALID_NAME},
      {L"\\" + std::wstring(256, L'n'), ERROR_FILENAME_EXCED_RANGE},
      {L"\\" + std::wstring(86, L'\u20AC'), ERROR_FILENAME_EXCED_RANGE},  // 258 bytes
      {deep + L"d", ERROR_FILENAME_EXCED_RANGE},
      {L"\\.quillora-upload-abcdef", ERROR_ACCESS_DENIED},
      // Accepted: these fail only because nothing is there.
      {longest, ERROR_FILE_NOT_FOUND},
      {deep, ERROR_PATH_NOT_FOUND},
      {std::wstring(L"\\") + wchar_t(0xD83D) + wchar_t(0xDE00), ERROR_FILE_NOT_FOUND},
      {L"\\\U0001F600", ERROR_FILE_NOT_FOUND},
      {L"\\a.quillora-upload-abcdef", ERROR_FILE_NOT_FOUND},
  };
  // Guards the table: if the path were not exactly 259 units, the two rows built on it would test
  // another length.
  ASSERT_EQ(deep.size(), 259u);
  for (const auto& [path, code] : cases) {
    EXPECT_EQ(Open(path.c_str(), GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(code)) << path;
  }
  // None of the refused or failed opens may have created anything.
  EXPECT_EQ(HostNames(), std::vector<std::string>{});
  // A null path is a bad parameter, whereas the empty path in the table is a bad name.
  EXPECT_EQ(Open(nullptr, GENERIC_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Runs each of the four dispositions with and without an existing file and checks the handle, the
// last error and the content left behind.
TEST_F(FileSystem, DispositionsCreateEmptyOrKeepAsWin32Does) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    LONG error;  // GetLastError afterwards
    // What the host file holds afterwards; nullopt means that there is no file, which differs from
    // an empty one.
    std::optional<std::string> content;
  };
  // CREATE_ALWAYS and OPEN_ALWAYS report ERROR_ALREADY_EXISTS even though they succeed, so a
  // caller must judge success by the handle and not by the last error.
  const std::vector<Case> cases = {
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, std::nullopt},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    // Each case starts without the file; remove returns false and does not throw when there is
    // none.
    std::filesystem::remove(Host("f.txt"));
    if (c.exists) Write("f.txt", "old");
    // A value no case expects, so a success that left the last error untouched would show. A plain
    // success has to set it to ERROR_SUCCESS.
    SetLastError(12345);
    HANDLE file = Open(L"\\f.txt", GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " " << c.exists;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.disposition << " " << c.exists;
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
    EXPECT_EQ(Read("f.txt"), c.content) << c.disposition << " " << c.exists;
    if (!c.exists && c.opens) {
      // Newly created files belong to the owner alone: read and write, nothing for group or
      // others.
      EXPECT_EQ(Stat(Host("f.txt")).st_mode & 0777, 0600u);
    }
  }
}

TEST_F(FileSystem, FoldersReadOnlyFilesAndBadArgumentsAreRefused) {
  std::filesystem::create_directory(Host("Docs"));
  Write("locked.txt", "keep", 0444);
  // CREATE_ALWAYS on the read-only file is refused even with GENERIC_READ, since emptying it would
  // change it. A file used as a folder in the path counts as a missing path. An access of 0 and a
  // disposition of 5 are bad parameters, not failed lookups.
  const std::vector<std::tuple<const wchar_t*, DWORD, DWORD, LONG>> cases = {
      {L"\\Docs", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {L"\\Docs", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {L"\\Docs", GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
      {L"\\locked.txt", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {L"\\locked.txt", GENERIC_READ, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {L"\\Missing\\a.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {L"\\locked.txt\\a.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {L"\\a.txt", 0, CREATE_ALWAYS, ERROR_INVALID_PARAMETER},
      {L"\\a.txt", GENERIC_READ, 5, ERROR_INVALID_PARAMETER},
  };
  for (const auto& [path, access, disposition, code] : cases) {
    EXPECT_EQ(Open(path, access, 0, disposition), INVALID_HANDLE_VALUE) << path;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(code)) << path;
  }
  // Only the address matters: any security argument other than null is refused, whatever it points
  // to.
  int security = 0;
  EXPECT_EQ(CreateFileW(L"\\a.txt", GENERIC_WRITE, 0, &security, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The refusals must leave no trace: the locked file keeps its content and no a.txt has appeared.
  EXPECT_EQ(Read("locked.txt"), "keep");
  EXPECT_EQ(HostNames(), (std::vector<std::string>{"Docs", "locked.txt"}));
  // Mode 0444 bars writing only; reading still works.
  HANDLE file = Open(L"\\locked.txt", GENERIC_READ);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

// Sends one large buffer through a capped write path, checks that each handle allows only the
// access it was opened with, and reads the data back in blocks.
TEST_F(FileSystem, WritesAreWholeThroughShortWritesAndReadBackInBlocks) {
  std::string data(100000, '\0');
  // i * 7 alone repeats every 256 bytes, so all blocks of 4096 would look alike and a lost or
  // swapped block would go unseen. The i / 251 term shifts them: the byte at 0 is 0, the one at
  // 4096 is 16.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  // If a single host write takes no more than 777 bytes, the 100000 bytes need at least 129 of
  // them, yet the one WriteFile call must report the full count.
  fileFaults().fsWriteLimit = 777;
  HANDLE file = Open(L"\\data.bin", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  EXPECT_TRUE(WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &put, nullptr));
  EXPECT_EQ(put, data.size());
  char byte;
  // Starts at a value other than 0 so that the check below shows the failed read setting the count
  // itself.
  DWORD got = 99;
  EXPECT_FALSE(ReadFile(file, &byte, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(CloseHandle(file));
  // After the close the handle value is dead for CloseHandle and WriteFile alike, and both report
  // ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(WriteFile(file, "x", 1, &put, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(Read("data.bin"), data);

  file = Open(L"\\data.bin", GENERIC_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string back;
  char block[4096];
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) back.append(block, got);
  // The end of the file shows as a read of 0 bytes. With full blocks that comes after 24 reads of
  // 4096 and one of 1696.
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(back, data);
  EXPECT_FALSE(WriteFile(file, "x", 1, &put, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(file);
}

TEST_F(FileSystem, AFullDiskIsDiskFull) {
  // A small file system of our own, in a mount namespace of a child process.
  const pid_t child = ::fork();
  // The child must leave through _exit on every path: a normal return would run the rest of the
  // tests and TearDown a second time, in the parent's folder.
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The mounts are made private first, so that the small tmpfs laid over the root stays in the
    // child's namespace. Where the process may not do this, exit code 77 asks the parent to skip
    // the test.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE,
                                               nullptr) != 0 ||
        ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=64k") != 0) {
      ::_exit(77);
    }
    HANDLE file = Open(L"\\full.bin", GENERIC_WRITE, 0, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE) ::_exit(1);
    const std::string data(256 * 1024, 'z');
    DWORD put = 0;
    // 256 KiB cannot fit into 64 KiB, so success is an error here. Codes 1 to 4 tell the parent
    // which step went wrong.
    if (WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &put, nullptr)) ::_exit(2);
    if (GetLastError() != static_cast<DWORD>(ERROR_DISK_FULL)) ::_exit(3);
    // The count must tell how much was written before the disk filled up: more than nothing, less
    // than everything.
    if (put == 0 || put >= data.size()) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace to make a small disk in";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Two handles go together only if each one's access is covered by the other's share flags. Take
// R|W sharing R, then R sharing R: the first allows the second to read, but the second does not
// allow the first to write, so it is refused. With R|W shared by the second, both conditions hold.
TEST_F(FileSystem, SharingIsKeptAmongTheHandlesOfTheProcess) {
  constexpr DWORD R = GENERIC_READ;
  constexpr DWORD W = GENERIC_WRITE;
  constexpr DWORD SR = FILE_SHARE_READ;
  constexpr DWORD SW = FILE_SHARE_WRITE;
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  };
  const std::vector<Case> cases = {
      {R, SR, R, SR, true},            {R, SR, W, SR, false},
      {R, SR | SW, W, SR, true},       {W, 0, R, SR | SW, false},
      {R, SR, R, 0, false},            {W, SR | SW, W, SR | SW, true},
      {R | W, SR, R, SR | SW, true},   {R | W, SR, R, SR, false},
      {R, SR | SW, R | W, SR | SW, true},
  };
  Write("f.txt", "old");
  for (const Case& c : cases) {
    HANDLE first = Open(L"\\f.txt", c.firstAccess, c.firstShare);
    // Both handles are closed at the end of each round; one left open would make this open fail in
    // the next.
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(L"\\f.txt", c.secondAccess, c.secondShare);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens)
        << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/"
        << c.secondShare;
    if (second != INVALID_HANDLE_VALUE) {
      CloseHandle(second);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_TRUE(CloseHandle(first));
  }
  // A refused CREATE_ALWAYS empties nothing; after the close it opens for
  // writing.
  HANDLE reader = Open(L"\\f.txt", R, SR);
  // Sharing must be settled before the file is emptied; in the other order the refused call would
  // already have destroyed the content.
  EXPECT_EQ(Open(L"\\f.txt", W, SR, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(Read("f.txt"), "old");
  CloseHandle(reader);
  // Opened with OPEN_EXISTING and never written to, so the content is still "old" for the check
  // after the link.
  HANDLE writer = Open(L"\\f.txt", W, 0);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
  // A second name makes the file no file of the device under either name
  // (the other name could lie outside the root): neither opens, nothing is
  // emptied. Without it the file is back.
  ASSERT_EQ(::link(Host("f.txt").c_str(), Host("g.txt").c_str()), 0);
  EXPECT_EQ(Open(L"\\f.txt", R, SR), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Open(L"\\g.txt", W, SR | SW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Read("f.txt"), "old");
  ASSERT_EQ(::unlink(Host("g.txt").c_str()), 0);
  HANDLE again = Open(L"\\f.txt", R, SR);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

// Checks the mode of new folders, the trailing backslash and the refusals, including a parent that
// is missing or is a file.
TEST_F(FileSystem, CreateDirectory) {
  Write("f.txt", "x");
  EXPECT_TRUE(CreateDirectoryW(L"\\New", nullptr));
  // The mask 07777 also covers the set-id and sticky bits, which must be off.
  EXPECT_EQ(Stat(Host("New")).st_mode & 07777, 0700u);
  // One trailing backslash is accepted here, unlike in CreateFileW, where it is a bad name. Two
  // are refused, as the table shows.
  EXPECT_TRUE(CreateDirectoryW(L"\\New\\Sub\\", nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(Host("New/Sub")));
  const std::vector<std::pair<const wchar_t*, LONG>> refused = {
      {L"\\New", ERROR_ALREADY_EXISTS},       {L"\\f.txt", ERROR_ALREADY_EXISTS},
      {L"\\", ERROR_ALREADY_EXISTS},          {L"\\Missing\\Sub", ERROR_PATH_NOT_FOUND},
      {L"\\f.txt\\Sub", ERROR_PATH_NOT_FOUND}, {L"\\New\\\\", ERROR_INVALID_NAME},
  };
  for (const auto& [path, code] : refused) {
    EXPECT_FALSE(CreateDirectoryW(path, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(code)) << path;
  }
  int security = 0;
  EXPECT_FALSE(CreateDirectoryW(L"\\Other", &security));
  EXPECT_EQ(HostNames(), (std::vector<std::string>{"New", "f.txt"}));
}

TEST_F(FileSystem, DeleteRemovesFilesOnly) {
  std::filesystem::create_directory(Host("Docs"));
  Write("a.txt", "a");
  Write("locked.txt", "l", 0444);
  Write("open.txt", "o");
  ::symlink("a.txt", Host("link").c_str());
  // Shares both reading and writing, yet the delete below must still be refused: these flags give
  // no leave to delete an open file.
  HANDLE open = Open(L"\\open.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  const std::vector<std::pair<const wchar_t*, LONG>> refused = {
      {L"\\Docs", ERROR_ACCESS_DENIED},      {L"\\missing", ERROR_FILE_NOT_FOUND},
      {L"\\link", ERROR_FILE_NOT_FOUND},     {L"\\locked.txt", ERROR_ACCESS_DENIED},
      {L"\\open.txt", ERROR_SHARING_VIOLATION}, {L"\\Missing\\a.txt", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& [path, code] : refused) {
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(code)) << path;
  }
  // The link and its target are both still there, so the delete of the link neither removed it nor
  // followed it.
  EXPECT_EQ(HostNames(),
            (std::vector<std::string>{"Docs", "a.txt", "link", "locked.txt", "open.txt"}));
  CloseHandle(open);
  EXPECT_TRUE(DeleteFileW(L"\\open.txt"));
  EXPECT_TRUE(DeleteFileW(L"\\a.txt"));
  // The link outlives its target; HostNames reads the folder's own entries, so a dangling link is
  // still listed.
  EXPECT_EQ(HostNames(), (std::vector<std::string>{"Docs", "link", "locked.txt"}));
}

// The destination comes first and the source second. The destination must already exist, as the
// first refused row shows, and is replaced.
TEST_F(FileSystem, DeleteAndRenameMovesTheSourceOverAnExistingFile) {
  std::filesystem::create_directory(Host("Docs"));
  Write("src.txt", "source");
  Write("Docs/dst.txt", "destination, longer");
  const ino_t moved = Stat(Host("src.txt")).st_ino;
  EXPECT_TRUE(DeleteAndRenameFile(L"\\Docs\\dst.txt", L"\\src.txt"));
  EXPECT_EQ(Read("Docs/dst.txt"), "source");
  EXPECT_EQ(Stat(Host("Docs/dst.txt")).st_ino, moved);  // one rename, no copy
  // Read gives nullopt, so the source name is gone and not merely empty.
  EXPECT_FALSE(Read("src.txt"));

  Write("src.txt", "source");
  Write("locked.txt", "l", 0444);
  Write("open.txt", "o");
  // Held open through the whole table, because the file is refused both as destination and as
  // source while a handle exists.
  HANDLE open = Open(L"\\open.txt", GENERIC_READ, FILE_SHARE_READ);
  const std::vector<std::tuple<const wchar_t*, const wchar_t*, LONG>> refused = {
      {L"\\missing.txt", L"\\src.txt", ERROR_FILE_NOT_FOUND},
      {L"\\Docs", L"\\src.txt", ERROR_ACCESS_DENIED},
      {L"\\Docs\\dst.txt", L"\\missing.txt", ERROR_FILE_NOT_FOUND},
      {L"\\Docs\\dst.txt", L"\\Docs", ERROR_ACCESS_DENIED},
      {L"\\locked.txt", L"\\src.txt", ERROR_ACCESS_DENIED},
      {L"\\open.txt", L"\\src.txt", ERROR_SHARING_VIOLATION},
      {L"\\Docs\\dst.txt", L"\\open.txt", ERROR_SHARING_VIOLATION},
      {L"\\Missing\\dst.txt", L"\\src.txt", ERROR_PATH_NOT_FOUND},
  };
  // Taken after the last set-up step. It includes inode numbers and times, so a refused call that
  // replaced a file with an equal one would show as well.
  const auto before = Snapshot(root);
  for (const auto& [destination, source, code] : refused) {
    EXPECT_FALSE(DeleteAndRenameFile(destination, source));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(code)) << destination;
    EXPECT_EQ(Snapshot(root), before) << destination;
  }
  CloseHandle(open);
}

// Each thread opens, lists, writes and commits in a loop, so handles of different kinds are made
// and closed concurrently while the root folder changes.
TEST_F(FileSystem, HandlesFromManyThreadsAtOnce) {
  Write("shared.txt", "shared");
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  // Sized before the threads start: each thread changes only its own element, so no lock is
  // needed, and the vector is read only after the joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      // One target per thread, so its final content does not depend on the order in which the
      // threads commit.
      const std::wstring target = L"\\t" + std::to_wstring(t) + L".txt";
      for (int round = 0; round < kRounds; ++round) {
        HANDLE reader = Open(L"\\shared.txt", GENERIC_READ, FILE_SHARE_READ);
        HANDLE pending = CreatePendingFileW(target.c_str());
        const std::string data = std::to_string(round);
        DWORD n = 0;
        char buffer[16];
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(L"\\*", &found);
        // The order matters: n must be compared with 6, the length of "shared", before WriteFile
        // puts its own count there. A successful commit also closes the pending handle, so only
        // the reader and the search are closed below.
        const bool ok = reader != INVALID_HANDLE_VALUE && pending != INVALID_HANDLE_VALUE &&
                        ReadFile(reader, buffer, sizeof buffer, &n, nullptr) && n == 6 &&
                        WriteFile(pending, data.data(), DWORD(data.size()), &n, nullptr) &&
                        CommitPendingFile(pending) && search != INVALID_HANDLE_VALUE;
        if (!ok) ++failures[t];
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
        CloseHandle(reader);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  for (int t = 0; t < kThreads; ++t) {
    // The last round is 39, and its commit must have replaced all earlier ones.
    EXPECT_EQ(Read("t" + std::to_string(t) + ".txt"), std::to_string(kRounds - 1));
  }
  // Four targets and shared.txt make 5; a leftover part of a pending file would raise the count.
  EXPECT_EQ(HostNames().size(), kThreads + 1u);
}

}  // namespace
}  // namespace quillora::test
