// A server with a private device root and an RFB 3.4 viewer (the one version
// served file transfer) speaking to it through the project's client.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "RfbClient.h"
#include "TestSupport.h"

namespace quillora::test {

namespace fs = std::filesystem;
using rfbclient::FileTransferMsg;
using rfbclient::RfbClient;

// base/device/                   the device root
//   out      -> ../outside       a link to a folder outside
//   outfile  -> ../outside/secret.txt
// base/outside/secret.txt        what no viewer may read, change or remove
// base/outside/inner/            a folder for a viewer's writes to miss
class DeviceTree {
 public:
  DeviceTree();
  ~DeviceTree();
  DeviceTree(const DeviceTree&) = delete;
  DeviceTree& operator=(const DeviceTree&) = delete;

  const fs::path& Base() const { return base; }
  const fs::path& Root() const { return root; }
  // `relative` uses "/" on the host side.
  void Write(const std::string& relative, std::string_view content) const;
  std::optional<std::string> Read(const std::string& relative) const;
  // Every entry below `folder`: its kind, and its bytes or its link target.
  std::map<std::string, std::string> Snapshot(const fs::path& folder) const;
  // The names in one folder of the root, "." for the root itself.
  std::vector<std::string> Names(const std::string& relative = ".") const;

 private:
  fs::path base;
  fs::path root;
};

// Reply bytes as the server must send them: message type 7, content type,
// parameter low byte first, size and length big-endian, the data.
Bytes Reply(uint8_t contentType, uint16_t param, uint32_t size, std::string_view data = {});
inline const std::string kXStarX("x*x\0", 4);

class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { StartServer(Settings()); }
  virtual ServerSettings Settings() const { return {}; }

  void StartServer(const ServerSettings& settings);
  // Connects and completes the handshake as an RFB 3.4 viewer.
  ::testing::AssertionResult Join(RfbClient& viewer);
  // The next file-transfer reply's bytes, updates skipped.
  Bytes NextReply(RfbClient& viewer);
  Bytes NextReply() { return NextReply(client); }
  // Asks the question an abort with parameter 2 is and waits for its answer:
  // the server has then handled everything sent before it.
  ::testing::AssertionResult Sync(RfbClient& viewer);
  ::testing::AssertionResult Sync() { return Sync(client); }

  DeviceTree tree;
  std::unique_ptr<ServerRunner> runner;
  RfbClient client;
};

}  // namespace quillora::test
