// A rename is one step on the host after all its checks: a rename that fails
// leaves both names as they were, an existing target with every byte, and no
// target made for it.
#include <sys/stat.h>

#include "FileTransferFixture.h"
#include "platform/fs/FileSystem.h"

namespace quillora::test {
namespace {

using namespace rfbclient;

enum class Hold { kNone, kSourceOpen, kTargetOpen };

struct RefusedRename {
  const char* name;
  Hold hold;
  bool targetExists;
  bool targetReadOnly;
  bool targetIsFolder;
};

const RefusedRename kRefused[] = {
    {"SourceOpenOverOld", Hold::kSourceOpen, true, false, false},
    {"SourceOpenNew", Hold::kSourceOpen, false, false, false},
    {"TargetOpen", Hold::kTargetOpen, true, false, false},
    {"TargetReadOnly", Hold::kNone, true, true, false},
    {"TargetAFolder", Hold::kNone, false, false, true},
};

class RenameRefused : public FileTransferTest,
                      public ::testing::WithParamInterface<RefusedRename> {};

TEST_P(RenameRefused, ChangesNothing) {
  const RefusedRename& c = GetParam();
  tree.Write("source.txt", "the source");
  if (c.targetExists) tree.Write("target.txt", "the target, longer than the source");
  if (c.targetReadOnly) fs::permissions(tree.Root() / "target.txt", fs::perms::owner_read);
  if (c.targetIsFolder) fs::create_directory(tree.Root() / "target.txt");
  // Another handle of the device holds the file open, as a program would.
  platform::HANDLE held = platform::INVALID_HANDLE_VALUE;
  if (c.hold != Hold::kNone) {
    held = platform::CreateFileW(c.hold == Hold::kSourceOpen ? L"\\source.txt" : L"\\target.txt",
                                 platform::GENERIC_READ,
                                 platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                                 platform::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, platform::INVALID_HANDLE_VALUE);
  }
  const auto before = tree.Snapshot(tree.Base());

  ASSERT_TRUE(client.SendFileCommand(kCommandRename, "\\source.txt*\\target.txt"));
  EXPECT_EQ(NextReply(), Reply(kCommandReplyMsg, kReplyRename, kFailedSize));
  EXPECT_EQ(tree.Snapshot(tree.Base()), before);

  if (held != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(held);
  if (c.targetReadOnly) fs::permissions(tree.Root() / "target.txt", fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenameRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quillora::test
