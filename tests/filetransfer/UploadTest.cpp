// Uploads cut off half-way leave the old file, or none, and no part of the
// new one; so do uploads that lose a block. Oversized data is read and
// dropped in bounded pieces.
#include <cerrno>
#include <fstream>

#include "FileTransferFixture.h"
#include "platform/Faults.h"
#include "platform/fs/FileFaults.h"

namespace quillora::test {
namespace {

using namespace rfbclient;

enum class Fault { kAbort, kDisconnect, kServerStop, kSecondOffer, kDownload };

struct FaultCase {
  const char* name;
  Fault fault;
  bool targetExists;
};

const FaultCase kFaults[] = {
    {"AbortNew", Fault::kAbort, false},
    {"AbortOverOld", Fault::kAbort, true},
    {"DisconnectNew", Fault::kDisconnect, false},
    {"DisconnectOverOld", Fault::kDisconnect, true},
    {"ServerStopNew", Fault::kServerStop, false},
    {"ServerStopOverOld", Fault::kServerStop, true},
    {"SecondOfferNew", Fault::kSecondOffer, false},
    {"SecondOfferOverOld", Fault::kSecondOffer, true},
    {"DownloadNew", Fault::kDownload, false},
    {"DownloadOverOld", Fault::kDownload, true},
};

class UploadCutOff : public FileTransferTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UploadCutOff, LeavesTheOldFileOrNoneAndNoPart) {
  const FaultCase& c = GetParam();
  std::vector<std::string> names{"out", "outfile"};
  if (c.targetExists) {
    tree.Write("target.bin", "the old content");
    names.push_back("target.bin");
  }
  tree.Write("other.txt", "other");
  names.push_back("other.txt");
  std::sort(names.begin(), names.end());
  const std::optional<std::string> old = tree.Read("target.bin");

  ASSERT_TRUE(client.SendFileOffer("\\target.bin,99", 1));
  ASSERT_EQ(NextReply(), Reply(kOfferReplyMsg, 0, 1, "\\target.bin"));
  ASSERT_TRUE(client.SendFilePacket(std::vector<uint8_t>(kFileBlockSize, 'p')));
  ASSERT_TRUE(Sync());

  switch (c.fault) {
    case Fault::kAbort:
      ASSERT_TRUE(client.SendAbortFileTransfer());
      // With nothing open, a later block and end of file go nowhere.
      ASSERT_TRUE(client.SendFilePacket(std::vector<uint8_t>{'l', 'a', 't', 'e'}));
      ASSERT_TRUE(client.SendEndOfFile());
      ASSERT_TRUE(Sync());
      break;
    case Fault::kDisconnect:
      client.Close();
      ASSERT_TRUE(Eventually([&] { return runner->Server().ClientCount() == 0; }));
      break;
    case Fault::kServerStop:
      runner->Stop();
      break;
    case Fault::kSecondOffer: {
      ASSERT_TRUE(client.SendFileOffer("\\second.bin", 2));
      ASSERT_EQ(NextReply(), Reply(kOfferReplyMsg, 0, 2, "\\second.bin"));
      ASSERT_TRUE(client.SendFilePacket(std::vector<uint8_t>{'2'}));
      ASSERT_TRUE(client.SendEndOfFile());
      ASSERT_TRUE(Sync());
      EXPECT_EQ(tree.Read("second.bin"), "2");
      names.push_back("second.bin");
      std::sort(names.begin(), names.end());
      break;
    }
    case Fault::kDownload: {
      DownloadResult result;
      ASSERT_TRUE(client.Download("\\other.txt", false, result)) << client.LastError();
      EXPECT_EQ(std::string(result.content.begin(), result.content.end()), "other");
      ASSERT_TRUE(client.SendEndOfFile());
      ASSERT_TRUE(Sync());
      break;
    }
  }
  EXPECT_EQ(tree.Read("target.bin"), old);
  EXPECT_EQ(tree.Names(), names) << "a temporary file remains";
}

INSTANTIATE_TEST_SUITE_P(Faults, UploadCutOff, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// A block lost on the way fails the whole upload at once: one record, one
// abort to the viewer, the rest of its packets dropped, and nothing of it put
// in place at its end.
enum class Loss { kWriteFails, kDiskFull, kNotZlib, kPastTheBuffer };

struct LossCase {
  const char* name;
  Loss loss;
  bool targetExists;
};

const LossCase kLosses[] = {
    {"WriteFailsNew", Loss::kWriteFails, false},
    {"WriteFailsOverOld", Loss::kWriteFails, true},
    {"DiskFullNew", Loss::kDiskFull, false},
    {"DiskFullOverOld", Loss::kDiskFull, true},
    {"NotZlibNew", Loss::kNotZlib, false},
    {"NotZlibOverOld", Loss::kNotZlib, true},
    {"PastTheBufferNew", Loss::kPastTheBuffer, false},
    {"PastTheBufferOverOld", Loss::kPastTheBuffer, true},
};

const std::string kWriteFailed = "#VNCv3_6 write to file failed!\n";
const std::string kDecompressFailed = "#VNCv3_6 decompress data failed!\n";

class UploadLosesABlock : public FileTransferTest,
                          public ::testing::WithParamInterface<LossCase> {
 protected:
  void SetUp() override {
    // Pending files under a name of their own, so that a part left behind
    // would show in the folder.
    platform::fileFaults().fsNoTmpfile = true;
    FileTransferTest::SetUp();
  }
  void TearDown() override { platform::ResetFaults(); }
};

TEST_P(UploadLosesABlock, FailsAtOnceAndLeavesTheOldFileOrNone) {
  const LossCase& c = GetParam();
  LogCapture log;
  std::vector<std::string> names{"out", "outfile"};
  if (c.targetExists) {
    tree.Write("target.bin", std::string(3 * kFileBlockSize, 'o'));
    names.push_back("target.bin");
  }
  const std::optional<std::string> old = tree.Read("target.bin");

  ASSERT_TRUE(client.SendFileOffer("\\target.bin,99", 1));
  ASSERT_EQ(NextReply(), Reply(kOfferReplyMsg, 0, 1, "\\target.bin"));
  const std::vector<uint8_t> good(kFileBlockSize, 'n');
  // The first block is written, the second is lost; a full disk stays full.
  if (c.loss == Loss::kWriteFails || c.loss == Loss::kDiskFull) {
    platform::fileFaults().fsWriteErrno = c.loss == Loss::kDiskFull ? ENOSPC : EIO;
    platform::fileFaults().fsWriteFailsFrom = 2;
  }
  ASSERT_TRUE(client.SendFilePacket(good));
  switch (c.loss) {
    case Loss::kWriteFails:
    case Loss::kDiskFull:
      ASSERT_TRUE(client.SendFilePacket(good));
      break;
    case Loss::kNotZlib:
      ASSERT_TRUE(client.SendFileTransfer(kFilePacketMsg, 0, kPacketCompressed, "not zlib"));
      break;
    case Loss::kPastTheBuffer:
      ASSERT_TRUE(client.SendFilePacket(std::vector<uint8_t>(20017, 0), true));
      break;
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.SendFilePacket(good));
  ASSERT_TRUE(client.SendEndOfFile());
  EXPECT_EQ(NextReply(), Reply(kAbortFileTransferMsg, 0, 0));
  ASSERT_TRUE(Sync());

  EXPECT_EQ(tree.Read("target.bin"), old);
  EXPECT_EQ(tree.Names(), names) << "a part of the upload remains";
  const std::string& why =
      c.loss == Loss::kWriteFails || c.loss == Loss::kDiskFull ? kWriteFailed : kDecompressFailed;
  EXPECT_EQ(log.Count(why), 1u);
  EXPECT_EQ(log.Count(kWriteFailed) + log.Count(kDecompressFailed), 1u);

  // The failure ended with that upload: the next one goes through.
  platform::fileFaults().fsWriteFailsFrom = 0;
  const std::vector<uint8_t> next{'n', 'e', 'x', 't'};
  ASSERT_TRUE(client.Upload("\\target.bin", next, false)) << client.LastError();
  ASSERT_TRUE(Sync());
  EXPECT_EQ(tree.Read("target.bin"), "next");
  EXPECT_EQ(log.Count(kWriteFailed) + log.Count(kDecompressFailed), 1u);
}

INSTANTIATE_TEST_SUITE_P(Losses, UploadLosesABlock, ::testing::ValuesIn(kLosses),
                         [](const auto& p) { return std::string(p.param.name); });

// Data up to 1 MiB is handled; beyond it the message is read and dropped
// unhandled, and the stream stays in step.
TEST_F(FileTransferTest, DataAboveTheCapIsDroppedUnhandled) {
  constexpr std::size_t kCap = std::size_t{1} << 20;
  for (std::size_t length : {kCap, kCap + 1, 8 * kCap}) {
    SCOPED_TRACE(length);
    // A drive-list request, which answers whatever data it carries.
    ASSERT_TRUE(client.SendFileTransfer(kDirectoryRequestMsg, kDriveList, 0,
                                        std::vector<uint8_t>(length, 'd')));
    if (length <= kCap) {
      EXPECT_EQ(NextReply(),
                Reply(kDirectoryReplyMsg, kDriveListReply, 0, std::string("C:l\0\0", 5)));
    }
    EXPECT_TRUE(Sync());
  }
}

// The peak resident size of this process, server included, in KiB.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// A length of 0xFFFFFFFF is read to its end in pieces: no allocation of
// that size, and the next message is read in step.
TEST_F(FileTransferTest, LengthOfAllOnesIsReadInPieces) {
  const long before = PeakKiB();
  ASSERT_TRUE(client.SendFileTransfer(kFilePacketMsg, 0, 0, {}, 0xFFFFFFFF));
  const std::vector<uint8_t> chunk(std::size_t{1} << 20, 'x');
  uint64_t left = 0xFFFFFFFF;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, chunk.size()));
    ASSERT_TRUE(client.SendRaw(std::span(chunk).first(n))) << client.LastError();
    left -= n;
  }
  EXPECT_TRUE(Sync());
  EXPECT_LT(PeakKiB() - before, 512 * 1024) << "KiB more at the peak";
}

}  // namespace
}  // namespace quillora::test
