#include "FileTransferFixture.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/fs/FileSystem.h"

namespace quillora::test {

DeviceTree::DeviceTree() {
  std::string pattern = ::testing::TempDir() + "quillora-ft-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern;
    return;
  }
  base = pattern;
  root = base / "device";
  fs::create_directories(root);
  fs::create_directories(base / "outside" / "inner");
  std::ofstream(base / "outside" / "secret.txt", std::ios::binary) << "the secret";
  fs::create_directory_symlink("../outside", root / "out");
  fs::create_symlink("../outside/secret.txt", root / "outfile");
  platform::SetDeviceRoot(root.string());
}

DeviceTree::~DeviceTree() {
  platform::SetDeviceRoot("");
  std::error_code ignored;
  if (!base.empty()) fs::remove_all(base, ignored);
}

void DeviceTree::Write(const std::string& relative, std::string_view content) const {
  std::ofstream(root / relative, std::ios::binary) << content;
}

std::optional<std::string> DeviceTree::Read(const std::string& relative) const {
  std::ifstream in(root / relative, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::map<std::string, std::string> DeviceTree::Snapshot(const fs::path& folder) const {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // Lexically: relative() would resolve the links themselves.
    const std::string name = e.path().lexically_relative(folder).string();
    if (e.is_symlink()) {
      entries[name] = "link " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      entries[name] = "folder";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      entries[name] = "file " + content.str();
    }
  }
  return entries;
}

std::vector<std::string> DeviceTree::Names(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root / relative)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Bytes Reply(uint8_t contentType, uint16_t param, uint32_t size, std::string_view data) {
  Bytes b{7, contentType, static_cast<uint8_t>(param), static_cast<uint8_t>(param >> 8)};
  for (uint32_t v : {size, static_cast<uint32_t>(data.size())}) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

void FileTransferTest::StartServer(const ServerSettings& settings) {
  runner = std::make_unique<ServerRunner>(settings);
  ASSERT_TRUE(runner->Listening());
  ASSERT_TRUE(Join(client));
}

::testing::AssertionResult FileTransferTest::Join(RfbClient& viewer) {
  // As ServerRunner::Handshake: the server limits setups from one address.
  Eventually([this] {
    return runner->Server().SetupCount() <
           static_cast<size_t>(runner->Server().Limits().maxSetupsPerAddress);
  }, std::chrono::seconds(5));
  if (!viewer.Connect(runner->Port()) || !viewer.Handshake("", rfbclient::kVersion34)) {
    return ::testing::AssertionFailure() << "handshake: " << viewer.LastError();
  }
  return ::testing::AssertionSuccess();
}

Bytes FileTransferTest::NextReply(RfbClient& viewer) {
  FileTransferMsg msg;
  Bytes raw;
  if (!viewer.ReadFileTransferReply(msg, &raw)) {
    ADD_FAILURE() << "no file-transfer reply: " << viewer.LastError();
    return {};
  }
  return raw;
}

::testing::AssertionResult FileTransferTest::Sync(RfbClient& viewer) {
  if (!viewer.SendAbortFileTransfer(rfbclient::kAbortAskAccess)) {
    return ::testing::AssertionFailure() << viewer.LastError();
  }
  const Bytes answer = NextReply(viewer);
  if (answer != Reply(rfbclient::kAccessReplyMsg, 0, 1)) {
    return ::testing::AssertionFailure() << "the access question was answered with "
                                         << ::testing::PrintToString(answer);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quillora::test
