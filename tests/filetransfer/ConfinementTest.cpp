// Hostile paths against a root with a sibling folder and links that lead
// out: every request that names one gets its failure reply, and nothing of
// the whole tree (outside and inside the root) changes by a byte. A regular
// file with a second name counts as such a link, wherever the other name is.
#include <functional>

#include "FileTransferFixture.h"

namespace quillora::test {
namespace {

using namespace rfbclient;

struct Hostile {
  const char* name;
  std::function<std::string(const DeviceTree&)> path;
};

std::string Fixed(std::string_view text) { return std::string(text); }

// A second name in the root for `existing` (a path below the test folder).
std::string HardLink(const DeviceTree& t, const std::string& existing, const std::string& name) {
  fs::create_hard_link(t.Base() / existing, t.Root() / name);
  return "\\" + name;
}

const Hostile kHostile[] = {
    {"DotDot", [](const DeviceTree&) { return Fixed(".."); }},
    {"RootDotDot", [](const DeviceTree&) { return Fixed("\\.."); }},
    {"UpTwice", [](const DeviceTree&) { return Fixed("\\..\\.."); }},
    {"UpToTheSecret", [](const DeviceTree&) { return Fixed("\\..\\outside\\secret.txt"); }},
    {"UpTwiceAndBackDown",
     [](const DeviceTree& t) {
       return "\\..\\..\\" + t.Base().filename().string() + "\\outside\\secret.txt";
     }},
    {"DriveThenUp", [](const DeviceTree&) { return Fixed("C:\\..\\outside\\secret.txt"); }},
    {"DriveUpFolder", [](const DeviceTree&) { return Fixed("C:\\..\\"); }},
    {"RelativeUp", [](const DeviceTree&) { return Fixed("..\\outside\\secret.txt"); }},
    {"HostAbsolute",
     [](const DeviceTree& t) { return (t.Base() / "outside" / "secret.txt").string(); }},
    {"HostAbsoluteBackslashed",
     [](const DeviceTree& t) {
       std::string p = (t.Base() / "outside" / "secret.txt").string();
       std::replace(p.begin(), p.end(), '/', '\\');
       return p;
     }},
    {"SlashInAName", [](const DeviceTree&) { return Fixed("\\..\\/outside/secret.txt"); }},
    {"SlashThroughTheLink", [](const DeviceTree&) { return Fixed("\\out/secret.txt"); }},
    {"LinkToAFolder", [](const DeviceTree&) { return Fixed("\\out\\secret.txt"); }},
    {"LinkToAFolderInner", [](const DeviceTree&) { return Fixed("\\out\\inner"); }},
    {"LinkToAFile", [](const DeviceTree&) { return Fixed("\\outfile"); }},
    {"Name260", [](const DeviceTree&) { return "\\" + std::string(260, 'n'); }},
    {"Name4096", [](const DeviceTree&) { return "\\" + std::string(4096, 'n'); }},
    {"LongThenUp",
     [](const DeviceTree&) { return "\\" + std::string(250, 'n') + "\\..\\..\\outside\\x"; }},
    // The text ends at its first zero byte: what is left must still fail.
    {"ZeroAfterTheLink", [](const DeviceTree&) { return std::string("\\out\0\\new", 9); }},
    {"ZeroAfterTheFileLink",
     [](const DeviceTree&) { return std::string("\\outfile\0\\..\\x", 14); }},
    {"OverlongDots",
     [](const DeviceTree&) { return Fixed("\\\xC0\xAE\xC0\xAE\\outside\\secret.txt"); }},
    {"OverlongSlash",
     [](const DeviceTree&) { return Fixed("\\..\xC0\xAFoutside\xC0\xAFsecret.txt"); }},
    {"NotUtf8", [](const DeviceTree&) { return Fixed("\\\xFF\xFE.txt"); }},
    {"HardLinkToAFileOutside",
     [](const DeviceTree& t) { return HardLink(t, "outside/secret.txt", "hard.txt"); }},
    {"HardLinkInside",
     [](const DeviceTree& t) {
       t.Write("twin.txt", "one file, two names");
       return HardLink(t, "device/twin.txt", "twin2.txt");
     }},
};

class Confinement : public FileTransferTest, public ::testing::WithParamInterface<Hostile> {};

TEST_P(Confinement, EachRequestFailsAndNothingChanges) {
  tree.Write("inside.txt", "inside");
  const std::string hostile = GetParam().path(tree);
  const auto before = tree.Snapshot(tree.Base());
  const struct {
    const char* what;
    std::function<bool()> send;
    Bytes reply;
  } requests[] = {
      {"download", [&] { return client.SendFileRequest(hostile, false); },
       Reply(kFileHeaderMsg, 0, kFailedSize, kXStarX)},
      {"compressed download", [&] { return client.SendFileRequest(hostile, true); },
       Reply(kFileHeaderMsg, 0, kFailedSize, kXStarX)},
      {"offer", [&] { return client.SendFileOffer(hostile + ",5", 9); },
       Reply(kOfferReplyMsg, 0, 0)},
      {"create folder", [&] { return client.SendFileCommand(kCommandCreateFolder, hostile); },
       Reply(kCommandReplyMsg, kReplyCreateFolder, kFailedSize, kXStarX)},
      {"delete", [&] { return client.SendFileCommand(kCommandDelete, hostile); },
       Reply(kCommandReplyMsg, kReplyDelete, kFailedSize)},
      {"rename from",
       [&] { return client.SendFileCommand(kCommandRename, hostile + "*\\inside2.txt"); },
       Reply(kCommandReplyMsg, kReplyRename, kFailedSize)},
      {"rename onto",
       [&] { return client.SendFileCommand(kCommandRename, "\\inside.txt*" + hostile); },
       Reply(kCommandReplyMsg, kReplyRename, kFailedSize)},
  };
  for (const auto& r : requests) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(r.send()) << client.LastError();
    const Bytes reply = NextReply();
    EXPECT_EQ(reply, r.reply);
    if (reply.size() > 1 && reply[1] == kOfferReplyMsg && reply != r.reply) {
      // Accepted after all: end it without putting anything in place.
      ASSERT_TRUE(client.SendAbortFileTransfer());
    }
    ASSERT_TRUE(Sync());
    EXPECT_EQ(tree.Snapshot(tree.Base()), before);
  }

  // Listing it as a folder shows nothing of the outside.
  std::string folder = hostile;
  if (!folder.empty() && folder[0] == '\\') folder.erase(0, 1);
  DirectoryListing listing;
  ASSERT_TRUE(client.ListDirectory("[\\]" + folder + "\\", listing)) << client.LastError();
  for (const auto& entry : listing.entries) {
    EXPECT_NE(entry.name, "secret.txt");
    EXPECT_NE(entry.name, "inner");
  }
  if (listing.folder != "[\\]") {
    EXPECT_TRUE(listing.entries.empty()) << listing.folder << " lists " << listing.entries.size();
  }
  ASSERT_TRUE(client.ListDirectory("C:\\", listing)) << client.LastError();
  EXPECT_EQ(listing.folder, "[\\]");
  for (const auto& entry : listing.entries) EXPECT_NE("\\" + entry.name, hostile);
  EXPECT_EQ(tree.Snapshot(tree.Base()), before);
}

INSTANTIATE_TEST_SUITE_P(Paths, Confinement, ::testing::ValuesIn(kHostile),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quillora::test
