// Every reply of the file-transfer extension byte for byte, as a viewer
// receives it from a running server, and how the server reads requests.
#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include "FileTransferFixture.h"

namespace quillora::test {
namespace {

using namespace rfbclient;

const std::string kDecompressFailed = "#VNCv3_6 decompress data failed!\n";
constexpr uint64_t kFileTimeEpoch = 11644473600;  // seconds from 1601 to 1970

uint64_t FileTime(const timespec& t) {
  return (static_cast<uint64_t>(t.tv_sec) + kFileTimeEpoch) * 10000000 +
         static_cast<uint64_t>(t.tv_nsec) / 100;
}

void PutLittle(Bytes& b, std::size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

Bytes WithTrailer(Bytes header, uint32_t size) {
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return header;
}

std::vector<uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> b(n);
  for (auto& v : b) v = static_cast<uint8_t>(random());
  return b;
}

TEST_F(FileTransferTest, DriveListIsItsFiveBytes) {
  ASSERT_TRUE(client.SendDriveListRequest());
  EXPECT_EQ(NextReply(), Reply(kDirectoryReplyMsg, kDriveListReply, 0, std::string("C:l\0\0", 5)));
}

// 01 00 is parameter 1, 00 01 is 256 (which a directory request ignores).
TEST_F(FileTransferTest, ParameterIsReadLittleEndian) {
  ASSERT_TRUE(client.SendFileTransfer(kDirectoryRequestMsg, 0x0100, 0, "C:\\"));
  ASSERT_TRUE(client.SendFileTransfer(kDirectoryRequestMsg, 0x0001, 0, "C:\\"));
  EXPECT_EQ(NextReply(), Reply(kDirectoryReplyMsg, kDirectoryListing, 0, "[\\]"));
}

// A content type the server does not handle is read whole and dropped, an
// end of file carries no data whatever its length says: either way the
// next request is read in step.
TEST_F(FileTransferTest, DroppedAndDatalessMessagesKeepTheStreamInStep) {
  for (uint8_t type : {kDirectoryReplyMsg, kFileHeaderMsg, kOfferReplyMsg, uint8_t{200}}) {
    const std::vector<uint8_t> data(30, kDirectoryRequestMsg);
    ASSERT_TRUE(client.SendFileTransfer(type, 2, 0, data));
  }
  ASSERT_TRUE(client.SendFileTransfer(kEndOfFileMsg, 0, 0, {}, 10));
  ASSERT_TRUE(client.SendDriveListRequest());
  EXPECT_EQ(NextReply(), Reply(kDirectoryReplyMsg, kDriveListReply, 0, std::string("C:l\0\0", 5)));
  EXPECT_TRUE(Sync());
}

// An entry is the first 44 bytes of the find data (attributes, FILETIMEs
// low word first, size high word first, object id, two UTF-16 units of the
// name), the 8-bit name at 44 and zeros to 320.
TEST_F(FileTransferTest, ListingRepliesByteForByte) {
  fs::create_directories(tree.Root() / "L" / "A");
  tree.Write("L/b.txt", "hello");
  const timespec times[2] = {{1'600'000'000, 123'456'700}, {1'500'000'000, 987'654'300}};
  for (const char* name : {"L/A", "L/b.txt"}) {
    ASSERT_EQ(utimensat(AT_FDCWD, (tree.Root() / name).c_str(), times, 0), 0);
  }

  ASSERT_TRUE(client.SendDirectoryRequest("[\\]L\\"));
  EXPECT_EQ(NextReply(), Reply(kDirectoryReplyMsg, kDirectoryListing, 0, "[\\L\\]"));
  const Bytes entryHeader =
      Reply(kDirectoryReplyMsg, kDirectoryEntry, 0, std::string(kDirectoryEntrySize, '\0'));
  std::map<std::string, Bytes> records;
  for (int i = 0; i < 2; ++i) {
    const Bytes reply = NextReply();
    ASSERT_EQ(reply.size(), kFileTransferHeaderSize + kDirectoryEntrySize);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + kFileTransferHeaderSize),
              Bytes(entryHeader.begin(), entryHeader.begin() + kFileTransferHeaderSize));
    const Bytes record(reply.begin() + kFileTransferHeaderSize, reply.end());
    records[reinterpret_cast<const char*>(record.data() + 44)] = record;
  }
  EXPECT_EQ(NextReply(), Reply(kDirectoryReplyMsg, kEndOfListing, 0));
  ASSERT_EQ(records.size(), 2u);

  for (const auto& [name, size, folder] :
       {std::tuple{std::string("A"), uint64_t{0}, true}, std::tuple{std::string("b.txt"), uint64_t{5}, false}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(records.count(name));
    const Bytes& got = records[name];
    struct stat st {};
    ASSERT_EQ(stat((tree.Root() / "L" / name).c_str(), &st), 0);
    Bytes want(kDirectoryEntrySize, 0);
    PutLittle(want, 0, got[0] | got[1] << 8 | got[2] << 16 | uint32_t{got[3]} << 24, 4);
    PutLittle(want, 4, FileTime(st.st_ctim), 8);
    PutLittle(want, 12, FileTime(times[0]), 8);
    PutLittle(want, 20, FileTime(times[1]), 8);
    PutLittle(want, 28, size >> 32, 4);
    PutLittle(want, 32, size, 4);
    PutLittle(want, 36, static_cast<uint32_t>(st.st_ino), 4);
    PutLittle(want, 40, static_cast<uint8_t>(name[0]), 2);
    PutLittle(want, 42, name.size() > 1 ? static_cast<uint8_t>(name[1]) : 0, 2);
    std::copy(name.begin(), name.end(), want.begin() + 44);
    EXPECT_EQ(got, want);
    EXPECT_EQ((got[0] & 0x10) != 0, folder) << "the folder bit";
  }
}

// ChangeDir: the part after the first "]" is appended, a text without "]"
// goes up one level (and stays at the root), "C:\" is the root, and a
// folder longer than 259 characters leaves the current one as it was.
TEST_F(FileTransferTest, ChangeDirRules) {
  fs::create_directories(tree.Root() / "L" / "A");
  const std::string longName(300, 'n');
  const struct {
    std::string request;
    std::string folder;
  } steps[] = {
      {"[\\]L\\", "[\\L\\]"},
      {"[\\L\\]A\\", "[\\L\\A\\]"},
      {"up", "[\\L\\]"},
      {"[\\L\\]" + longName + "\\", "[\\L\\]"},
      {"C:\\", "[\\]"},
      {"", "[\\]"},
      {"[ignored]L\\", "[\\L\\]"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.request);
    DirectoryListing listing;
    ASSERT_TRUE(client.ListDirectory(step.request, listing)) << client.LastError();
    EXPECT_EQ(listing.folder, step.folder);
    if (step.folder == "[\\L\\A\\]") {
      EXPECT_TRUE(listing.entries.empty());
    }
  }
}

TEST_F(FileTransferTest, DownloadRepliesByteForByte) {
  tree.Write("b.txt", "hello");
  tree.Write("empty", "");
  fs::create_directories(tree.Root() / "L");

  // Brackets are left out of the path.
  ASSERT_TRUE(client.SendFileRequest("[\\b].txt", false));
  EXPECT_EQ(NextReply(), WithTrailer(Reply(kFileHeaderMsg, 0, 5, "\\b.txt"), 5));
  EXPECT_EQ(NextReply(), Reply(kFilePacketMsg, 0, 0, "hello"));
  EXPECT_EQ(NextReply(), Reply(kEndOfFileMsg, 0, 0));

  ASSERT_TRUE(client.SendFileRequest("\\empty", true));
  EXPECT_EQ(NextReply(), WithTrailer(Reply(kFileHeaderMsg, 0, 0, "\\empty"), 0));
  EXPECT_EQ(NextReply(), Reply(kEndOfFileMsg, 0, 0));

  for (const char* missing : {"\\nothing", "\\L"}) {
    ASSERT_TRUE(client.SendFileRequest(missing, false));
    EXPECT_EQ(NextReply(), Reply(kFileHeaderMsg, 0, kFailedSize, kXStarX)) << missing;
    EXPECT_TRUE(Sync()) << "nothing follows the open failure";
  }
}

// Each block is compressed alone, as a complete zlib stream, and only when
// that makes it smaller.
TEST_F(FileTransferTest, BlocksCompressedWhenThatHelps) {
  const std::string plain(kFileBlockSize + 1, 'a');
  tree.Write("plain", plain);
  DownloadResult result;
  ASSERT_TRUE(client.Download("\\plain", true, result)) << client.LastError();
  ASSERT_EQ(result.packets.size(), 2u);
  EXPECT_EQ(result.packets[0].size, kPacketCompressed);
  EXPECT_LT(result.packets[0].length, kFileBlockSize);
  std::vector<uint8_t> block;
  EXPECT_TRUE(DecompressBlock(result.packets[0].data, kFileBlockSize, block));
  EXPECT_EQ(block.size(), kFileBlockSize);
  EXPECT_EQ(result.packets[1].size, 0u);
  EXPECT_EQ(Text(result.packets[1].data), "a");
  EXPECT_EQ(Text(result.content), plain);

  const auto noise = RandomBytes(3 * kFileBlockSize + 5, 7);
  tree.Write("noise", Text(noise));
  ASSERT_TRUE(client.Download("\\noise", true, result)) << client.LastError();
  ASSERT_EQ(result.packets.size(), 4u);
  for (const auto& packet : result.packets) EXPECT_EQ(packet.size, 0u);
  EXPECT_EQ(result.content, noise);

  ASSERT_TRUE(client.Download("\\plain", false, result)) << client.LastError();
  for (const auto& packet : result.packets) EXPECT_EQ(packet.size, 0u);
  EXPECT_EQ(Text(result.content), plain);
}

// The accepted offer echoes the number behind the offer and names the path
// up to the ","; the file appears only at the end of the upload.
TEST_F(FileTransferTest, UploadRawSizeTwoAndCompressedPackets) {
  ASSERT_TRUE(client.SendFileOffer("\\up.bin,1234,extra", 0xDEADBEEF));
  EXPECT_EQ(NextReply(), Reply(kOfferReplyMsg, 0, 0xDEADBEEF, "\\up.bin"));
  const std::string zeds(kFileBlockSize, 'z');
  ASSERT_TRUE(client.SendFilePacket(std::vector<uint8_t>{'a', 'b', 'c'}));
  ASSERT_TRUE(client.SendFilePacket(std::vector<uint8_t>(zeds.begin(), zeds.end()), true));
  ASSERT_TRUE(client.SendFileTransfer(kFilePacketMsg, 0, 2, "xyz"));
  ASSERT_TRUE(Sync());
  EXPECT_FALSE(tree.Read("up.bin")) << "visible before its end of file";
  ASSERT_TRUE(client.SendEndOfFile());
  ASSERT_TRUE(Sync());
  EXPECT_EQ(tree.Read("up.bin"), "abc" + zeds + "xyz");
  EXPECT_EQ(tree.Names(), (std::vector<std::string>{"out", "outfile", "up.bin"}));
}

TEST_F(FileTransferTest, OfferWithoutCommaAndOverAnExistingFile) {
  tree.Write("old.txt", "old content");
  ASSERT_TRUE(client.SendFileOffer("\\old.txt", 7));
  EXPECT_EQ(NextReply(), Reply(kOfferReplyMsg, 0, 7, "\\old.txt"));
  ASSERT_TRUE(client.SendFilePacket(std::vector<uint8_t>{'n', 'e', 'w'}));
  ASSERT_TRUE(client.SendEndOfFile());
  ASSERT_TRUE(Sync());
  EXPECT_EQ(tree.Read("old.txt"), "new");
}

TEST_F(FileTransferTest, OfferIntoAMissingFolderIsRefused) {
  LogCapture log;
  ASSERT_TRUE(client.SendFileOffer("\\no\\such.txt,1", 7));
  EXPECT_EQ(NextReply(), Reply(kOfferReplyMsg, 0, 0));
  EXPECT_TRUE(log.WaitFor("#VNCv3_6 cannot create file!\n"));
}

// A packet is decompressed into at most 20016 bytes; one that needs more, or
// is no zlib stream, fails its upload with one record and an abort.
TEST_F(FileTransferTest, DecompressedBeyondTheBufferFailsTheUpload) {
  LogCapture log;
  const auto Packet = [&](std::size_t zeros) {
    return client.SendFilePacket(std::vector<uint8_t>(zeros, 0), true);
  };
  ASSERT_TRUE(client.SendFileOffer("\\big.bin", 1));
  NextReply();
  ASSERT_TRUE(client.SendFilePacket(std::vector<uint8_t>{'a'}));
  ASSERT_TRUE(Packet(20016));
  ASSERT_TRUE(client.SendFilePacket(std::vector<uint8_t>{'b'}));
  ASSERT_TRUE(client.SendEndOfFile());
  ASSERT_TRUE(Sync());
  EXPECT_EQ(tree.Read("big.bin"), "a" + std::string(20016, '\0') + "b");
  EXPECT_EQ(log.Count(kDecompressFailed), 0u);

  ASSERT_TRUE(client.SendFileOffer("\\big.bin", 1));
  NextReply();
  ASSERT_TRUE(client.SendFilePacket(std::vector<uint8_t>{'c'}));
  ASSERT_TRUE(Packet(20017));
  ASSERT_TRUE(client.SendFileTransfer(kFilePacketMsg, 0, kPacketCompressed, "not zlib"));
  ASSERT_TRUE(client.SendFilePacket(std::vector<uint8_t>{'d'}));
  ASSERT_TRUE(client.SendEndOfFile());
  EXPECT_EQ(NextReply(), Reply(kAbortFileTransferMsg, 0, 0));
  ASSERT_TRUE(Sync());
  EXPECT_EQ(tree.Read("big.bin"), "a" + std::string(20016, '\0') + "b");
  EXPECT_EQ(log.Count(kDecompressFailed), 1u);

  // No file open: the same record, nothing written anywhere.
  ASSERT_TRUE(client.SendFilePacket(std::vector<uint8_t>{'e'}));
  ASSERT_TRUE(Sync());
  EXPECT_EQ(log.Count(kDecompressFailed), 2u);
}

TEST_F(FileTransferTest, CommandRepliesByteForByte) {
  tree.Write("c.txt", "moved");
  tree.Write("f.txt", "replaced");
  const struct {
    uint16_t command;
    std::string text;
    Bytes reply;
    std::string file;  // afterwards holds `content`, or is absent
    std::optional<std::string> content;
  } cases[] = {
      {kCommandCreateFolder, "\\New", Reply(kCommandReplyMsg, kReplyCreateFolder, 0, kXStarX),
       "c.txt", "moved"},
      {kCommandCreateFolder, "\\New",
       Reply(kCommandReplyMsg, kReplyCreateFolder, kFailedSize, kXStarX), "c.txt", "moved"},
      {kCommandRename, "\\c.txt*\\d.txt", Reply(kCommandReplyMsg, kReplyRename, 0, kXStarX),
       "d.txt", "moved"},
      {kCommandRename, "\\d.txt*\\f.txt*ignored",
       Reply(kCommandReplyMsg, kReplyRename, 0, kXStarX), "f.txt", "moved"},
      // The old file is looked for first: a failed rename creates nothing.
      {kCommandRename, "\\gone*\\f.txt", Reply(kCommandReplyMsg, kReplyRename, kFailedSize),
       "f.txt", "moved"},
      {kCommandDelete, "[\\f.txt]", Reply(kCommandReplyMsg, kReplyDelete, 0), "f.txt", {}},
      {kCommandDelete, "\\f.txt", Reply(kCommandReplyMsg, kReplyDelete, kFailedSize), "f.txt",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(client.SendFileCommand(c.command, c.text));
    EXPECT_EQ(NextReply(), c.reply);
    EXPECT_EQ(tree.Read(c.file), c.content);
  }
  EXPECT_TRUE(fs::is_directory(tree.Root() / "New"));
  EXPECT_EQ(tree.Names(), (std::vector<std::string>{"New", "out", "outfile"}));

  // Parameters 2, 3 and 6 are no commands: no reply.
  for (uint16_t none : {2, 3, 6}) ASSERT_TRUE(client.SendFileCommand(none, "\\New"));
  EXPECT_TRUE(Sync());
}

}  // namespace
}  // namespace quillora::test
