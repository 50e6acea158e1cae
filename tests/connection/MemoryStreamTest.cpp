// Everything a viewer goes through, over an in-memory stream with no socket:
// the version exchange, VNC Authentication, ClientInit, ServerInit and one
// framebuffer update, through a real VNCv3_3 and VNCv3_6. The stream also
// shows how each class cuts its update into writes.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <thread>

#include "MemoryStream.h"
#include "TestSupport.h"
#include "capture/RawFrameBuffer.h"
#include "connection/Handshake.h"
#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"
#include "server/SetupConnection.h"

namespace quillora::test {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 32;  // 4096 bytes of Raw pixel data in the default format
constexpr size_t kPixelBytes = size_t{kWidth} * kHeight * 2;
constexpr char kPassword[] = "secret";
constexpr char kName[] = "memory";
constexpr auto kRead = std::chrono::seconds(5);

Bytes Read(MemoryStream& viewer, size_t n) {
  Bytes bytes(n);
  bytes.resize(static_cast<size_t>(viewer.ReadWithin(bytes, kRead)));
  return bytes;
}

bool Send(MemoryStream& viewer, const Bytes& bytes) {
  return viewer.WriteAll(bytes, false) == static_cast<int>(bytes.size());
}

Bytes U32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

struct ClassCase {
  const char* version;  // the viewer's answer
  bool ultra;           // served as VNCv3_6
};

class OverMemory : public ::testing::TestWithParam<ClassCase> {
 protected:
  void SetUp() override {
    device = std::make_shared<platform::VirtualDevice>(kWidth, kHeight);
    platform::SetCurrentDisplay(device);
    auto pair = MemoryStream::Pair();
    serverEnd = std::move(pair.first);
    viewer = std::move(pair.second);
    server = serverEnd.get();
  }

  // The version exchange of connection setup, then the class it chose.
  void ExchangeVersionsAndMakeConnection() {
    ASSERT_TRUE(Send(*viewer, ToBytes(GetParam().version)));
    const int version = ExchangeVersions(*serverEnd, std::chrono::seconds(5));
    EXPECT_EQ(version, GetParam().ultra ? 1 : 0);
    EXPECT_EQ(Read(*viewer, 12), ToBytes("RFB 003.006\n"));
    auto source = std::make_unique<RawFrameBuffer>();
    ASSERT_TRUE(source->Init(nullptr));
    if (version == 1) {
      connection = std::make_unique<VNCv3_6>(0, kSecurityVncAuth, kPassword, kName, std::move(source));
    } else {
      connection = std::make_unique<VNCv3_3>(0, kSecurityVncAuth, kPassword, kName, std::move(source));
    }
    ConnectionLimits limits;
    limits.handshakeDeadline = limits.passwordDeadline = std::chrono::seconds(5);
    connection->SetLimits(limits);
  }

  // Start runs the handshake on a thread of its own while the test answers
  // as the viewer with `password`; the security result is returned.
  Bytes AuthenticateWith(const char* password, bool* started) {
    starter = std::thread([this, started] { *started = connection->Start(std::move(serverEnd)); });
    EXPECT_EQ(Read(*viewer, 4), U32(kSecurityVncAuth));
    const Bytes challenge = Read(*viewer, 16);
    EXPECT_EQ(challenge.size(), 16u);
    EXPECT_TRUE(Send(*viewer, VncAuthResponse(challenge, password)));
    return Read(*viewer, 4);
  }

  void TearDown() override {
    if (starter.joinable()) starter.join();
    connection.reset();
  }

  std::shared_ptr<platform::VirtualDevice> device;
  std::unique_ptr<MemoryStream> serverEnd;
  std::unique_ptr<MemoryStream> viewer;
  MemoryStream* server = nullptr;  // owned by setup, then by the connection
  std::unique_ptr<VNCConnection> connection;
  std::thread starter;
};

TEST_P(OverMemory, HandshakeWithThePasswordThenOneUpdate) {
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(ExchangeVersionsAndMakeConnection());
  bool started = false;
  EXPECT_EQ(AuthenticateWith(kPassword, &started), U32(kSecurityResultOk));
  ASSERT_TRUE(Send(*viewer, {1}));  // ClientInit, shared
  const Bytes serverInit = Read(*viewer, kServerInitHeaderSize + sizeof kName - 1);
  starter.join();
  ASSERT_TRUE(started);
  const auto header = BuildServerInitHeader(kWidth, kHeight, kDefaultPixelFormat, sizeof kName - 1);
  Bytes expected(header.begin(), header.end());
  expected.insert(expected.end(), kName, kName + sizeof kName - 1);
  EXPECT_EQ(serverInit, expected);
  EXPECT_EQ(connection->SharedFlag(), 1);

  // A request before any SetPixelFormat keeps the server's format and lets
  // updates flow; the test then plays UpdateThread for one pass.
  ASSERT_TRUE(Send(*viewer, {3, 0, 0, 0, 0, 0, 0, kWidth, 0, kHeight}));
  ASSERT_TRUE(Eventually([&] { return connection->UpdatesEnabled(); }));
  const size_t writesBefore = server->WriteSizes().size();
  FrameCache frames;
  frames.BeginPass();
  connection->ApplyPixelFormat();
  connection->SendFBUpdate(frames);
  const Bytes updateHeader = Read(*viewer, 16);
  const Bytes expectedHeader = {0, 0, 0, 1, 0, 0, 0, 0, 0, kWidth, 0, kHeight, 0, 0, 0, 0};
  EXPECT_EQ(updateHeader, expectedHeader);
  EXPECT_EQ(Read(*viewer, kPixelBytes).size(), kPixelBytes);
  ASSERT_TRUE(Eventually([&] { return !connection->UpdateGoingOut(); }));

  // The header in one write; the pixel data in pieces of 1500 bytes
  // (VNCv3_3) or in one write (VNCv3_6).
  const std::vector<size_t> all = server->WriteSizes();
  const std::vector<size_t> update(all.begin() + static_cast<std::ptrdiff_t>(writesBefore), all.end());
  const std::vector<size_t> expectedWrites =
      GetParam().ultra ? std::vector<size_t>{16, kPixelBytes} : std::vector<size_t>{16, 1500, 1500, 1096};
  EXPECT_EQ(update, expectedWrites);
  EXPECT_EQ(log.Count("#40 FBUpdate: package size:4096\n"), GetParam().ultra ? 0u : 1u);
  EXPECT_EQ(log.Count("#VNCv3_6 -> Sending FB Update!\n"), GetParam().ultra ? 1u : 0u);

  // The viewer hangs up: ClientThread reads the end, the connection closes,
  // and the stream is given back once both threads have ended.
  viewer->Close();
  EXPECT_TRUE(log.WaitFor("#VNC <- Receive Socket Shutdown\n"));
  EXPECT_TRUE(Eventually([&] { return !connection->IsActive(); }));
  EXPECT_TRUE(Eventually([&] { return viewer->PeerClosed(); }));
}

TEST_P(OverMemory, AWrongPasswordIsRefusedAndTheStreamEnds) {
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(ExchangeVersionsAndMakeConnection());
  bool started = true;
  EXPECT_EQ(AuthenticateWith("wrong", &started), U32(kSecurityResultFailed));
  starter.join();
  EXPECT_FALSE(started);
  EXPECT_FALSE(connection->IsActive());
  // No ServerInit: the next read sees the end of the stream at once.
  EXPECT_TRUE(viewer->WaitForEnd(kRead));
  EXPECT_TRUE(Read(*viewer, 1).empty());
  EXPECT_EQ(log.Count("Started Client Thread!\n"), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothClasses, OverMemory,
                         ::testing::Values(ClassCase{"RFB 003.003\n", false},
                                           ClassCase{"RFB 003.004\n", true}),
                         [](const auto& param_info) { return std::string(param_info.param.ultra ? "v3_6" : "v3_3"); });

}  // namespace
}  // namespace quillora::test
