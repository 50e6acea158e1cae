// Pending files: written aside, put in place whole by the commit, gone
// without one, also when the process dies in the middle of writing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "TempRoot.h"
#include "platform/fs/FileFaults.h"

namespace quillora::test {
namespace {

using namespace platform;

class PendingFile : public TempRoot, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // Must come first: it creates the root that Host points into and that the folder below needs.
    TempRoot::SetUp();
    fileFaults().fsNoTmpfile = named();
    std::filesystem::create_directory(Host("Up"));
  }
  bool named() const { return GetParam(); }
};

// True only if the whole string was taken; a short count is a failure even when WriteFile returns
// true.
bool Put(HANDLE file, const std::string& data) {
  DWORD put = 0;
  return WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &put, nullptr) &&
         put == data.size();
}

TEST_P(PendingFile, CommitReplacesTheTargetWhole) {
  Write("Up/t.txt", "the old content, longer than the new");
  HANDLE file = CreatePendingFileW(L"\\Up\\t.txt");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Put(file, "new"));
  ASSERT_TRUE(Put(file, " content"));
  // Until the commit the target is the old one and no listing shows more.
  EXPECT_EQ(Read("Up/t.txt"), "the old content, longer than the new");
  EXPECT_EQ(Listed(L"\\Up\\"), std::vector<std::u16string>{u"t.txt"});
  EXPECT_EQ(HostNames("Up").size(), named() ? 2u : 1u);
  EXPECT_TRUE(CommitPendingFile(file));
  EXPECT_EQ(Read("Up/t.txt"), "new content");
  EXPECT_EQ(HostNames("Up"), std::vector<std::string>{"t.txt"});
  // The commit closed the handle.
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_P(PendingFile, CommitMakesAMissingTargetAndTheLastCommitWins) {
  HANDLE first = CreatePendingFileW(L"\\Up\\t.txt");
  // Two pending files for one target may exist side by side, without a sharing violation.
  HANDLE second = CreatePendingFileW(L"\\Up\\t.txt");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Put(first, "first"));
  ASSERT_TRUE(Put(second, "second"));
  // Committed in reverse order of creation, which shows that the order of the commits decides the
  // content.
  EXPECT_TRUE(CommitPendingFile(second));
  EXPECT_EQ(Read("Up/t.txt"), "second");
  EXPECT_TRUE(CommitPendingFile(first));
  EXPECT_EQ(Read("Up/t.txt"), "first");
  EXPECT_EQ(HostNames("Up"), std::vector<std::string>{"t.txt"});
}

TEST_P(PendingFile, CloseWithoutCommitLeavesTheOldFileOrNone) {
  Write("Up/old.txt", "old");
  // One target exists and one does not. After both rounds only old.txt may be there, so a close
  // neither creates the target nor leaves a part.
  for (const wchar_t* target : {L"\\Up\\old.txt", L"\\Up\\none.txt"}) {
    HANDLE file = CreatePendingFileW(target);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Put(file, std::string(10000, 'p')));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(Read("Up/old.txt"), "old");
    EXPECT_EQ(HostNames("Up"), std::vector<std::string>{"old.txt"});
  }
}

TEST_P(PendingFile, ACommitThatCannotRenameLeavesNothingBehind) {
  HANDLE file = CreatePendingFileW(L"\\Up\\t");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Put(file, "data"));
  // Made after the pending file, so the check at creation has passed and the rename itself must
  // fail: a file cannot replace a folder.
  std::filesystem::create_directory(Host("Up/t"));  // the target became a folder
  Write("Up/t/inside", "i");
  EXPECT_FALSE(CommitPendingFile(file));
  EXPECT_EQ(HostNames("Up"), std::vector<std::string>{"t"});
  EXPECT_EQ(Read("Up/t/inside"), "i");
  // A failed commit uses up the handle too; the caller must not close it again.
  EXPECT_FALSE(CloseHandle(file));
}

TEST_P(PendingFile, TargetsThatCannotBeReplacedAreRefused) {
  Write("Up/locked.txt", "l", 0444);
  ::symlink("locked.txt", Host("Up/link").c_str());
  // A link as target is ACCESS_DENIED here, while opening or deleting one gives FILE_NOT_FOUND.
  const std::vector<std::pair<const wchar_t*, LONG>> refused = {
      {L"\\Up", ERROR_ACCESS_DENIED},
      {L"\\Up\\locked.txt", ERROR_ACCESS_DENIED},
      {L"\\Up\\link", ERROR_ACCESS_DENIED},
      {L"\\Missing\\t.txt", ERROR_PATH_NOT_FOUND},
      {L"\\Up\\", ERROR_INVALID_NAME},
  };
  for (const auto& [target, code] : refused) {
    EXPECT_EQ(CreatePendingFileW(target), INVALID_HANDLE_VALUE) << target;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(code)) << target;
  }
  EXPECT_EQ(HostNames("Up"), (std::vector<std::string>{"link", "locked.txt"}));
  // A plain file's handle is no pending file: it stays open.
  HANDLE plain = CreateFileW(L"\\Up\\p.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  // The refusal must leave the handle alone, unlike a failed commit of a real pending file, so the
  // close below still succeeds.
  EXPECT_FALSE(CommitPendingFile(plain));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(plain));
}

TEST_P(PendingFile, AProcessKilledMidWriteLeavesNoPart) {
  Write("Up/t.txt", "old");
  for (const bool killed : {true, false}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HANDLE file = CreatePendingFileW(L"\\Up\\t.txt");
      // Code 1 means that the write never got done; the parent then fails in both rounds, as it
      // expects either the signal or code 0.
      if (file == INVALID_HANDLE_VALUE || !Put(file, std::string(50000, 'h'))) ::_exit(1);
      if (killed) ::kill(::getpid(), SIGKILL);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(Read("Up/t.txt"), "old");
    EXPECT_EQ(Listed(L"\\Up\\"), std::vector<std::u16string>{u"t.txt"});
  }
  // An unnamed file dies with the process; a named stand-in stays, hidden.
  EXPECT_EQ(HostNames("Up").size(), named() ? 3u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, PendingFile, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Named" : "Unnamed"; });

}  // namespace
}  // namespace quillora::test
