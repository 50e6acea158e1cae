// The handlers of listings, downloads, uploads and file commands behind a
// fake connection, on a private device root: every reply byte for byte.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "DeviceRoot.h"
#include "TestSupport.h"
#include "connection/filetransfer/FileTransfer.h"

namespace quillora::test {
namespace {

using filetransfer::FileTransfer;
using filetransfer::FileTransferChannel;
using filetransfer::Reply;

constexpr uint32_t kFailed = 0xFFFFFFFF;
const Bytes kXStarX = {'x', '*', 'x', 0};

struct Sent {
  uint8_t type;
  uint16_t param;
  uint32_t size;
  Bytes data;
  Bytes trailer;
};

class FakeChannel : public FileTransferChannel {
 public:
  void Send(const Reply& reply) override {
    sent.push_back({reply.contentType, reply.param, reply.size,
                    Bytes(reply.data.begin(), reply.data.end()),
                    Bytes(reply.trailer.begin(), reply.trailer.end())});
    updatesEnabled = true;
    if (sent.size() == closeAfter) open = false;
    if (afterSend) afterSend(sent.back());
  }
  void HoldUpdates() override { updatesEnabled = false; }
  void EnableUpdates() override { updatesEnabled = true; }
  uint32_t ReadU32() override {
    if (numbers.empty()) return 0;
    const uint32_t n = numbers.front();
    numbers.pop_front();
    return n;
  }
  bool Open() override { return open; }

  std::vector<Sent> sent;
  std::deque<uint32_t> numbers;
  bool open = true;
  bool updatesEnabled = false;
  size_t closeAfter = 0;  // the connection closes after this many replies (0: never)
  std::function<void(const Sent&)> afterSend;  // runs behind each reply
};

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

void ExpectReply(const Sent& got, uint8_t type, uint16_t param, uint32_t size, const Bytes& data) {
  EXPECT_EQ(got.type, type);
  EXPECT_EQ(got.param, param);
  EXPECT_EQ(got.size, size);
  EXPECT_EQ(got.data, data);
  EXPECT_TRUE(got.trailer.empty());
}

Bytes Inflate(const Bytes& stream, size_t capacity) {
  Bytes out(capacity);
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())),
            Z_OK);
  out.resize(length);
  return out;
}

Bytes Deflate(const Bytes& data) {
  Bytes out(compressBound(static_cast<uLong>(data.size())));
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(compress(out.data(), &length, data.data(), static_cast<uLong>(data.size())), Z_OK);
  out.resize(length);
  return out;
}

class Handlers : public ::testing::Test {
 protected:
  LogCapture log;
  TempDeviceRoot root;
  FakeChannel channel;
  FileTransfer transfer{channel};
};

// --- Listings ----------------------------------------------------------------

TEST_F(Handlers, DriveListIsFiveBytes) {
  transfer.HandleDirectoryRequest(2, {});
  ASSERT_EQ(channel.sent.size(), 1u);
  ExpectReply(channel.sent[0], 2, 3, 0, {0x43, 0x3A, 0x6C, 0x00, 0x00});
  transfer.HandleDirectoryRequest(3, {});  // any other parameter: nothing
  EXPECT_EQ(channel.sent.size(), 1u);
}

TEST_F(Handlers, EmptyFolderGivesItsNameAndTheEnd) {
  transfer.HandleDirectoryRequest(1, {});
  ASSERT_EQ(channel.sent.size(), 2u);
  ExpectReply(channel.sent[0], 2, 1, 0, Text("[\\]"));
  ExpectReply(channel.sent[1], 2, 21, 0, {});
}

TEST_F(Handlers, ListingDescendsAndSendsFilesAndFoldersAlike) {
  std::filesystem::create_directory(root.Path() / "sub");
  root.Write("sub/a.txt", "hello");
  std::filesystem::create_directory(root.Path() / "sub" / "inner");
  transfer.HandleDirectoryRequest(1, Text("[\\]sub\\"));
  EXPECT_STREQ(transfer.CurrentDir(), "\\sub\\");
  ASSERT_EQ(channel.sent.size(), 4u);
  ExpectReply(channel.sent[0], 2, 1, 0, Text("[\\sub\\]"));
  bool sawFile = false, sawFolder = false;
  for (size_t i = 1; i < 3; ++i) {
    const Sent& entry = channel.sent[i];
    ASSERT_EQ(entry.type, 2);
    ASSERT_EQ(entry.param, 2);
    ASSERT_EQ(entry.data.size(), 320u);
    const std::string name(reinterpret_cast<const char*>(entry.data.data() + 44));
    const bool folder = (entry.data[0] & 0x10) != 0;
    if (name == "a.txt") {
      sawFile = !folder;
      EXPECT_EQ(entry.data[32], 5);  // size, low 32 bits
      EXPECT_EQ(entry.data[40], 'a');
    } else if (name == "inner") {
      sawFolder = folder;
    }
    // A write time after 1601, as a FILETIME of this century is.
    EXPECT_NE(entry.data[27], 0);
  }
  EXPECT_TRUE(sawFile);
  EXPECT_TRUE(sawFolder);
  ExpectReply(channel.sent[3], 2, 21, 0, {});
  transfer.HandleDirectoryRequest(1, Text("C:\\"));
  EXPECT_STREQ(transfer.CurrentDir(), "\\");
}

// --- Downloads ---------------------------------------------------------------

TEST_F(Handlers, MissingFileGetsTheOpenFailureAndNothingElse) {
  for (const std::string path : {"\\missing.txt", "\\", "\\bad\xFF"}) {
    channel.sent.clear();
    transfer.HandleFileRequest(0, Text(path));
    ASSERT_EQ(channel.sent.size(), 1u) << path;
    ExpectReply(channel.sent[0], 4, 0, kFailed, kXStarX);
    EXPECT_FALSE(transfer.TransferOpen());
  }
}

TEST_F(Handlers, EmptyFileIsAHeaderWithZeroTrailerThenTheEnd) {
  root.Write("empty", "");
  transfer.HandleFileRequest(1, Text("[\\]empty"));
  ASSERT_EQ(channel.sent.size(), 2u);
  EXPECT_EQ(channel.sent[0].type, 4);
  EXPECT_EQ(channel.sent[0].size, 0u);
  EXPECT_EQ(channel.sent[0].data, Text("\\empty"));  // brackets left out
  EXPECT_EQ(channel.sent[0].trailer, Bytes({0, 0, 0, 0}));
  ExpectReply(channel.sent[1], 6, 0, 0, {});
}

TEST_F(Handlers, CompressedDownloadOf4097BytesIsOneZlibBlockAndOneRawByte) {
  std::string content;
  while (content.size() < 4097) content += "compressible line\n";
  content.resize(4097);
  root.Write("f.txt", content);
  transfer.HandleFileRequest(1, Text("\\f.txt"));
  ASSERT_EQ(channel.sent.size(), 4u);
  const Sent& header = channel.sent[0];
  EXPECT_EQ(header.type, 4);
  EXPECT_EQ(header.size, 4097u);
  EXPECT_EQ(header.trailer, Bytes({0x01, 0x10, 0x00, 0x00}));  // little-endian
  EXPECT_EQ(channel.sent[1].type, 5);
  EXPECT_EQ(channel.sent[1].size, 1u);
  EXPECT_LT(channel.sent[1].data.size(), 4096u);
  EXPECT_EQ(Inflate(channel.sent[1].data, 4096), Text(content.substr(0, 4096)));
  ExpectReply(channel.sent[2], 5, 0, 0, Text(content.substr(4096)));
  ExpectReply(channel.sent[3], 6, 0, 0, {});
  EXPECT_FALSE(transfer.TransferOpen());
  // Closed after the download: another writer can open it.
  EXPECT_TRUE(std::ofstream(root.Path() / "f.txt", std::ios::app).good());
}

TEST_F(Handlers, RandomDataAndUncompressedRequestsGoRaw) {
  std::mt19937 random(7);
  std::string content(3 * 4096 + 100, '\0');
  for (char& c : content) c = static_cast<char>(random());
  root.Write("r.bin", content);
  for (uint32_t compression : {1u, 0u}) {
    channel.sent.clear();
    transfer.HandleFileRequest(compression, Text("\\r.bin"));
    ASSERT_EQ(channel.sent.size(), 6u);
    std::string joined;
    for (size_t i = 1; i < 5; ++i) {
      EXPECT_EQ(channel.sent[i].type, 5);
      EXPECT_EQ(channel.sent[i].size, 0u);
      joined.append(channel.sent[i].data.begin(), channel.sent[i].data.end());
    }
    EXPECT_EQ(joined, content);
    EXPECT_EQ(channel.sent[5].type, 6);
  }
}

TEST_F(Handlers, DownloadStopsWhenTheConnectionHasClosed) {
  root.Write("big.bin", std::string(64 * 4096, 'z'));
  channel.closeAfter = 3;  // the header and two blocks went out
  transfer.HandleFileRequest(0, Text("\\big.bin"));
  EXPECT_EQ(channel.sent.size(), 3u);
  EXPECT_FALSE(transfer.TransferOpen());
}

// A file made shorter while it is sent ends with an abort, not with the end
// of file that would pass the short file off as whole.
TEST_F(Handlers, DownloadOfAFileThatShrinksEndsWithAnAbort) {
  root.Write("shrinks.bin", std::string(3 * 4096, 's'));
  channel.afterSend = [&](const Sent& reply) {
    if (reply.type == 4) std::filesystem::resize_file(root.Path() / "shrinks.bin", 100);
  };
  transfer.HandleFileRequest(0, Text("\\shrinks.bin"));
  ASSERT_EQ(channel.sent.size(), 3u);
  EXPECT_EQ(channel.sent[0].size, 3u * 4096);
  EXPECT_EQ(channel.sent[1].data, Bytes(100, 's'));
  ExpectReply(channel.sent[2], 7, 0, 0, {});
  EXPECT_EQ(log.Count("#VNCv3_6 file shrank while being sent!\n"), 1u);
  EXPECT_FALSE(transfer.TransferOpen());
}

// --- Uploads -----------------------------------------------------------------

TEST_F(Handlers, UploadIsPutInPlaceWholeAtItsEnd) {
  root.Write("up.bin", "old content");
  channel.numbers.push_back(0x12345678);
  transfer.HandleOffer(Text("[\\]up.bin,2024/05/12 10:00"));
  ASSERT_EQ(channel.sent.size(), 1u);
  ExpectReply(channel.sent[0], 9, 0, 0x12345678, Text("\\up.bin"));
  EXPECT_EQ(transfer.OfferTrailer(), 0x12345678u);
  EXPECT_TRUE(transfer.TransferOpen());
  transfer.HandleFilePacket(0, Text("raw "));
  transfer.HandleFilePacket(1, Deflate(Text("compressed ")));
  transfer.HandleFilePacket(2, Text("size-two"));  // any size but 1 is raw
  EXPECT_EQ(root.Read("up.bin"), "old content");  // nothing seen before the end
  transfer.HandleEndOfFile();
  EXPECT_EQ(root.Read("up.bin"), "raw compressed size-two");
  EXPECT_FALSE(transfer.TransferOpen());
  EXPECT_EQ(root.Entries(), 1u);
  EXPECT_EQ(channel.sent.size(), 1u);  // packets and the end get no reply
  EXPECT_EQ(log.Count("#VNCv3_6 <- FileTransferOfferMsg\n"), 1u);
  EXPECT_EQ(log.Count("#VNCv3_6 <- EndOfFileMsg\n"), 1u);
}

TEST_F(Handlers, OfferHoldsUpdatesUntilItsReply) {
  struct Watching : FakeChannel {
    void Send(const Reply& reply) override {
      heldAtReply = !updatesEnabled;
      FakeChannel::Send(reply);
    }
    bool heldAtReply = false;
  } watching;
  watching.updatesEnabled = true;
  FileTransfer other(watching);
  other.HandleOffer(Text("\\x.bin"));
  EXPECT_TRUE(watching.heldAtReply);
  EXPECT_TRUE(watching.updatesEnabled);
}

TEST_F(Handlers, UnfinishedUploadsLeaveTheOldFileAndNoPart) {
  // Each way an upload can end early: an abort, a second offer, a download,
  // the end of the connection.
  const std::function<void()> endings[] = {
      [&] { transfer.HandleAbort(0); },
      [&] { transfer.HandleOffer(Text("\\second.bin")); },
      [&] { transfer.HandleFileRequest(0, Text("\\target.bin")); },
      [&] { transfer.EndTransfer(); },
  };
  for (size_t i = 0; i < std::size(endings); ++i) {
    SCOPED_TRACE(i);
    root.Write("target.bin", "old");
    transfer.HandleOffer(Text("\\target.bin"));
    transfer.HandleFilePacket(0, Text("partial new data"));
    endings[i]();
    transfer.HandleEndOfFile();  // commits only what is still open: the second offer's file
    EXPECT_EQ(root.Read("target.bin"), "old");
    const bool secondOffer = i == 1;
    EXPECT_EQ(root.Read("second.bin"),
              secondOffer ? std::optional<std::string>("") : std::nullopt);
    EXPECT_EQ(root.Entries(), secondOffer ? 2u : 1u);
    std::filesystem::remove(root.Path() / "second.bin");
  }
  EXPECT_EQ(log.Count("#VNCv3_6 <- AbortFileTransferMsg\n"), 1u);
}

TEST_F(Handlers, AccessQuestionIsAnsweredAndTheUploadGoesOn) {
  transfer.HandleOffer(Text("\\q.bin"));
  transfer.HandleFilePacket(0, Text("ab"));
  transfer.HandleAbort(2);
  ASSERT_EQ(channel.sent.size(), 2u);
  ExpectReply(channel.sent[1], 14, 0, 1, {});
  transfer.HandleFilePacket(0, Text("cd"));
  transfer.HandleEndOfFile();
  EXPECT_EQ(root.Read("q.bin"), "abcd");
  EXPECT_EQ(log.Count("#VNCv3_6 <- AbortFileTransferMsg\n"), 0u);
}

TEST_F(Handlers, ALostBlockFailsTheUploadWithOneRecordAndAnAbort) {
  const std::string record = "#VNCv3_6 decompress data failed!\n";
  transfer.HandleFilePacket(0, Text("no file open"));
  EXPECT_EQ(log.Count(record), 1u);
  root.Write("gap.bin", "old");
  transfer.HandleOffer(Text("\\gap.bin"));
  transfer.HandleFilePacket(0, Text("first "));
  transfer.HandleFilePacket(1, Deflate(Bytes(20017, 'x')));  // one byte over the buffer
  EXPECT_FALSE(transfer.TransferOpen()) << "the pending file is kept after the loss";
  transfer.HandleFilePacket(1, Text("no zlib stream"));
  transfer.HandleFilePacket(1, Deflate(Bytes(20016, 'y')));
  transfer.HandleEndOfFile();
  EXPECT_EQ(log.Count(record), 2u);
  EXPECT_EQ(root.Read("gap.bin"), "old");
  ASSERT_EQ(channel.sent.size(), 2u);
  ExpectReply(channel.sent[1], 7, 0, 0, {});
  EXPECT_TRUE(channel.updatesEnabled);
  // Ended: a packet now finds no file open again.
  transfer.HandleFilePacket(0, Text("late"));
  EXPECT_EQ(log.Count(record), 3u);
}

TEST_F(Handlers, AnUploadThatCannotBePutInPlaceEndsWithAnAbort) {
  transfer.HandleOffer(Text("\\later"));
  transfer.HandleFilePacket(0, Text("data"));
  // A folder took the name meanwhile: the rename over it fails.
  std::filesystem::create_directory(root.Path() / "later");
  transfer.HandleEndOfFile();
  EXPECT_EQ(log.Count("#VNCv3_6 write to file failed!\n"), 1u);
  ASSERT_EQ(channel.sent.size(), 2u);
  ExpectReply(channel.sent[1], 7, 0, 0, {});
  EXPECT_TRUE(std::filesystem::is_directory(root.Path() / "later"));
}

TEST_F(Handlers, OfferThatCannotBeCreatedIsRefused) {
  for (const std::string path : {"\\no\\such\\folder.bin", "\\bad\xFF", ""}) {
    channel.sent.clear();
    transfer.HandleOffer(Text(path));
    ASSERT_EQ(channel.sent.size(), 1u);
    ExpectReply(channel.sent[0], 9, 0, 0, {});
    EXPECT_FALSE(transfer.TransferOpen());
  }
  EXPECT_EQ(log.Count("#VNCv3_6 cannot create file!\n"), 3u);
  transfer.HandleEndOfFile();  // no file open: its record only
  EXPECT_EQ(log.Count("#VNCv3_6 <- EndOfFileMsg\n"), 1u);
}

// --- File commands -----------------------------------------------------------

TEST_F(Handlers, CreateFolderAndDelete) {
  transfer.HandleFileCommand(1, Text("[\\]new"));
  transfer.HandleFileCommand(1, Text("\\new"));  // exists already
  EXPECT_TRUE(std::filesystem::is_directory(root.Path() / "new"));
  root.Write("gone.txt", "x");
  transfer.HandleFileCommand(4, Text("\\gone.txt"));
  transfer.HandleFileCommand(4, Text("\\gone.txt"));  // missing now
  for (uint16_t unused : {2, 3, 6}) transfer.HandleFileCommand(unused, Text("\\new"));
  ASSERT_EQ(channel.sent.size(), 4u);
  ExpectReply(channel.sent[0], 11, 4, 0, kXStarX);
  ExpectReply(channel.sent[1], 11, 4, kFailed, kXStarX);
  ExpectReply(channel.sent[2], 11, 7, 0, {});
  ExpectReply(channel.sent[3], 11, 7, kFailed, {});
  EXPECT_FALSE(root.Read("gone.txt"));
}

TEST_F(Handlers, RenameMovesTheFileAndAFailedOneChangesNothing) {
  root.Write("old.txt", "content");
  root.Write("keep.txt", "kept");
  transfer.HandleFileCommand(5, Text("[\\]old.txt*[\\]new.txt"));
  transfer.HandleFileCommand(5, Text("\\old.txt*\\keep.txt"));  // old is gone now
  transfer.HandleFileCommand(5, Text("\\new.txt*\\new.txt"));   // the same name
  ASSERT_EQ(channel.sent.size(), 3u);
  ExpectReply(channel.sent[0], 11, 8, 0, kXStarX);
  ExpectReply(channel.sent[1], 11, 8, kFailed, {});
  ExpectReply(channel.sent[2], 11, 8, 0, kXStarX);
  EXPECT_FALSE(root.Read("old.txt"));
  EXPECT_EQ(root.Read("new.txt"), "content");
  EXPECT_EQ(root.Read("keep.txt"), "kept");
}

}  // namespace
}  // namespace quillora::test
