// Downloads that cannot be sent whole: a read that fails midway ends with an
// abort, so the viewer keeps no short file as complete, and a file whose size
// does not fit the header's 32 bits is refused as a file that cannot be opened.
#include <cerrno>

#include "FileTransferFixture.h"
#include "platform/Faults.h"
#include "platform/fs/FileFaults.h"

namespace quillora::test {
namespace {

using namespace rfbclient;

const std::string kReadFailed = "#VNCv3_6 read from file failed!\n";
const std::string kTooLarge = "#VNCv3_6 file of 4 GB or more not sent!\n";

class Download : public FileTransferTest {
 protected:
  void TearDown() override { platform::ResetFaults(); }
};

TEST_F(Download, AReadThatFailsEndsWithAnAbortAfterTheBlocksRead) {
  const std::string content(3 * kFileBlockSize, 'r');
  tree.Write("three.bin", content);
  const struct {
    int failsFrom;  // the read that fails: 1 the first
    bool compressed;
    std::size_t blocks;  // the blocks that go out before it
  } cases[] = {{1, false, 0}, {2, false, 1}, {3, true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failsFrom);
    LogCapture log;
    platform::fileFaults().fsReadErrno = EIO;
    platform::fileFaults().fsReadFailsFrom = c.failsFrom;
    DownloadResult result;
    ASSERT_TRUE(client.Download("\\three.bin", c.compressed, result)) << client.LastError();
    platform::fileFaults().fsReadFailsFrom = 0;
    EXPECT_TRUE(result.opened);
    EXPECT_EQ(result.header.size, content.size());
    EXPECT_TRUE(result.aborted) << "the short file ended as complete";
    EXPECT_EQ(result.packets.size(), c.blocks);
    EXPECT_EQ(std::string(result.content.begin(), result.content.end()),
              content.substr(0, c.blocks * kFileBlockSize));
    EXPECT_TRUE(Sync()) << "nothing follows the abort";
    EXPECT_EQ(log.Count(kReadFailed), 1u);
  }

  // The same file read whole ends as before.
  DownloadResult result;
  ASSERT_TRUE(client.Download("\\three.bin", false, result)) << client.LastError();
  EXPECT_FALSE(result.aborted);
  EXPECT_EQ(std::string(result.content.begin(), result.content.end()), content);
}

// Sparse files: their size costs no disk.
TEST_F(Download, FilesOf4GiBAndMoreAreRefusedAsAnOpenFailure) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  for (uint64_t size : {k4GiB, k4GiB + 5}) {
    SCOPED_TRACE(size);
    LogCapture log;
    tree.Write("huge.bin", "");
    std::error_code error;
    fs::resize_file(tree.Root() / "huge.bin", size, error);
    if (error) GTEST_SKIP() << "no sparse file of " << size << " bytes: " << error.message();
    for (bool compressed : {false, true}) {
      ASSERT_TRUE(client.SendFileRequest("\\huge.bin", compressed));
      EXPECT_EQ(NextReply(), Reply(kFileHeaderMsg, 0, kFailedSize, kXStarX));
      EXPECT_TRUE(Sync()) << "nothing follows the open failure";
    }
    EXPECT_EQ(log.Count(kTooLarge), 2u);
  }
}

}  // namespace
}  // namespace quillora::test
