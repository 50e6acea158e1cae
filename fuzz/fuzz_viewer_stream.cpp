// Arbitrary bytes as one viewer's message stream, after a completed handshake,
// for either connection class, with the update sender running alongside.
// Whatever arrives, the worst allowed outcome is the connection's Close.
// File transfer works on a device root of its own, made afresh for every
// input, so listings, downloads, uploads, renames and deletes really run; a
// folder beside the root must come through every input untouched.
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <memory>

#include "FuzzSupport.h"
#include "capture/RawFrameBuffer.h"
#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"
#include "platform/display/VirtualDevice.h"
#include "platform/fs/FileSystem.h"

namespace {

constexpr int kMaxPasses = 2000;

std::shared_ptr<platform::VirtualDevice> Device() {
  static auto device = [] {
    auto d = std::make_shared<platform::VirtualDevice>(37, 21);
    for (size_t i = 0; i < d->Pixels().size(); ++i) d->Pixels()[i] = static_cast<uint16_t>(i * 2654435761u);
    platform::SetCurrentDisplay(d);
    return d;
  }();
  return device;
}

namespace fs = std::filesystem;

constexpr std::string_view kSecret = "outside the root";

// base/device: the root, with a file, a folder holding a file and a link out;
// base/outside/secret.txt: what no request may reach.
const fs::path& Base() {
  static const fs::path base = [] {
    fs::path b = fuzzsupport::Scratch() / "tree";
    fs::create_directories(b / "device");
    fs::create_directories(b / "outside");
    fuzzsupport::WriteFile(b / "outside" / "secret.txt", kSecret);
    platform::SetDeviceRoot((b / "device").string());
    return b;
  }();
  return base;
}

void ResetTree() {
  const fs::path root = Base() / "device";
  fuzzsupport::Empty(root);
  fs::create_directories(root / "dir");
  fuzzsupport::WriteFile(root / "a.txt", "hello\n");
  std::string block(6000, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  fuzzsupport::WriteFile(root / "dir" / "b.bin", block);
  std::error_code ignored;
  fs::create_directory_symlink("../outside", root / "out", ignored);
}

void CheckOutside() {
  std::error_code error;
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(Base() / "outside", error)) {
    (void)entry;
    ++entries;
  }
  std::ifstream in(Base() / "outside" / "secret.txt", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (error || entries != 1 || content != kSecret) std::abort();
}

void Drain(int fd) {
  uint8_t sink[65536];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto device = Device();
  device->ClearEvents();
  ResetTree();
  static bool wsa = [] {
    platform::WSADATA d;
    return platform::WSAStartup(platform::MakeWord(1, 1), &d) == 0;
  }();
  (void)wsa;

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  const int big = 4 << 20;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  platform::SetSendTimeout(pair[0], 2000);

  // The first byte picks the class, encoding and security; ClientInit follows.
  const uint8_t control = data[0];
  const int32_t encoding = (control & 2) ? 5 : (control & 4) ? 0 : control >> 4;
  std::unique_ptr<quillora::VNCConnection> connection;
  auto source = std::make_unique<quillora::RawFrameBuffer>();
  if (!source->Init(nullptr)) return 0;
  if (control & 1) {
    connection = std::make_unique<quillora::VNCv3_6>(encoding, 1, "", "fuzz", std::move(source));
  } else {
    connection = std::make_unique<quillora::VNCv3_3>(encoding, 1, "", "fuzz", std::move(source));
  }
  const uint8_t clientInit = 1;
  fuzzsupport::WriteAll(pair[1], &clientInit, 1);
  fuzzsupport::WriteAll(pair[1], data + 1, size - 1);
  ::shutdown(pair[1], SHUT_WR);

  if (connection->Start(pair[0])) {
    quillora::FrameCache frames;
    for (int pass = 0; pass < kMaxPasses && connection->IsActive(); ++pass) {
      frames.BeginPass();
      connection->ApplyPixelFormat();
      connection->SendFBUpdate(frames);
      Drain(pair[1]);
      ::sched_yield();
    }
  }
  connection->Close();
  connection.reset();
  ::close(pair[1]);
  CheckOutside();
  return 0;
}
