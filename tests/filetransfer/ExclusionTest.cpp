// Updates flow as fast as the server can send them while downloads and
// uploads run on two viewers; each viewer parses every byte of its stream,
// so a reply split by an update, or an update split by a reply, breaks the
// parse or the file that comes out of it.
#include <random>
#include <thread>

#include "FileTransferFixture.h"

namespace quillora::test {
namespace {

using namespace rfbclient;

constexpr std::size_t kFileSize = 2 << 20;
constexpr int kRounds = 2;

// Half of it compresses, half does not: both kinds of block go out.
std::vector<uint8_t> MixedFile(unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> b(kFileSize);
  for (std::size_t i = 0; i < b.size(); ++i) {
    b[i] = (i / kFileBlockSize) % 2 == 0 ? static_cast<uint8_t>(i / 64) : static_cast<uint8_t>(random());
  }
  return b;
}

class Exclusion : public FileTransferTest {
 protected:
  ServerSettings Settings() const override {
    ServerSettings settings;
    settings.uFreq = 0;
    settings.encoding = 5;
    return settings;
  }

  void Run(RfbClient& viewer, int index) {
    const std::vector<uint8_t> file = MixedFile(static_cast<unsigned>(index));
    const std::string name = "viewer" + std::to_string(index);
    tree.Write(name + ".src", std::string(file.begin(), file.end()));
    ASSERT_TRUE(viewer.SendFullUpdateRequest(false));
    for (int round = 0; round < kRounds; ++round) {
      const bool compressed = round % 2 == 0;
      DownloadResult result;
      ASSERT_TRUE(viewer.Download("\\" + name + ".src", compressed, result)) << viewer.LastError();
      EXPECT_TRUE(result.content == file) << name << " downloaded other bytes";
      ASSERT_TRUE(viewer.Upload("\\" + name + ".up", file, compressed)) << viewer.LastError();
      ASSERT_TRUE(Sync(viewer));
      EXPECT_TRUE(tree.Read(name + ".up") == std::string(file.begin(), file.end()))
          << name << " uploaded other bytes";
    }
    // Updates went on through it all: one more, parsed, shows the stream
    // still in step after the last reply.
    const int seen = viewer.UpdatesRead();
    ServerMessage msg;
    while (viewer.UpdatesRead() == seen) {
      ASSERT_TRUE(viewer.ReadServerMessage(msg)) << viewer.LastError();
    }
  }
};

TEST_F(Exclusion, NoReplyInterleavesWithAnUpdate) {
  Painter painter(runner->Device(), 32);
  RfbClient second;
  ASSERT_TRUE(Join(second));
  std::thread other([&] { Run(second, 2); });
  Run(client, 1);
  other.join();
  EXPECT_GT(client.UpdatesRead() + second.UpdatesRead(), 2);
}

}  // namespace
}  // namespace quillora::test
