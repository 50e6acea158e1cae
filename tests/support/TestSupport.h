// Helpers shared by the server-side tests: a debug log read back from a
// private file, a loopback peer with bounded reads, and a server listening on
// a port the system chose for it.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/VirtualDevice.h"
#include "server/ServerLimits.h"
#include "server/ServerSettings.h"
#include "server/VNCServer.h"

namespace quillora::test {

using Bytes = std::vector<uint8_t>;
Bytes ToBytes(const std::string& text);

// How often `part` stands in `text` (overlapping places counted).
size_t Occurrences(const std::string& text, const std::string& part);

// Opens the debug log at a private path for this test process.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Everything written so far (UTF-8).
  std::string Text() const;
  size_t Count(const std::string& record) const;
  const std::string& Path() const { return path; }
  // Waits (bounded) until `record` has been written `times` times.
  bool WaitFor(const std::string& record, size_t times = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  std::string path;
};

// Polls `condition` every few milliseconds until it holds or `limit` passes.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::usleep(5000);
  }
  return true;
}

// Draws on the screen every few milliseconds, so that every pass has a
// change to send: one pixel of the top row, or with `bandHeight` a band of
// whole rows that moves down the screen.
class Painter {
 public:
  explicit Painter(platform::VirtualDevice& device, int bandHeight = 0)
      : thread([this, &device, bandHeight] {
          for (uint16_t v = 1; !stop; ++v) {
            {
              std::lock_guard lock(device.FrameLock());
              if (bandHeight == 0) {
                device.SetPixel(v % device.Width(), 0, v);
              } else {
                const int top = v * bandHeight % (device.Height() - bandHeight + 1);
                for (int y = top; y < top + bandHeight; ++y) {
                  for (int x = 0; x < device.Width(); ++x) {
                    device.SetPixel(x, y, static_cast<uint16_t>(v + x * y));
                  }
                }
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~Painter() {
    stop = true;
    thread.join();
  }

 private:
  std::atomic<bool> stop{false};
  std::thread thread;
};

// A plain loopback TCP peer.
class Peer {
 public:
  static std::optional<Peer> Connect(uint16_t port,
                                     std::chrono::milliseconds limit = std::chrono::seconds(5));
  // From another loopback address (the whole of 127.0.0.0/8 is local), so
  // that the server sees a second peer address.
  static std::optional<Peer> ConnectFrom(const char* source, uint16_t port,
                                         std::chrono::milliseconds limit = std::chrono::seconds(5));
  Peer(Peer&& other) noexcept;
  Peer& operator=(Peer&& other) noexcept;
  ~Peer();

  bool Send(const Bytes& bytes);
  bool Send(const std::string& text) { return Send(ToBytes(text)); }
  // Exactly n bytes, or nullopt when the stream ends or the time runs out.
  std::optional<Bytes> Read(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the server has closed the stream within the limit (data before
  // the end is read and dropped).
  bool ClosedByServer(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when nothing arrives within the limit and the stream is still open.
  bool Silent(std::chrono::milliseconds limit);
  void Close();
  int fd() const { return descriptor; }

 private:
  explicit Peer(int fd) : descriptor(fd) {}
  int descriptor = -1;
};

// The program's limits, but listening on a port the system chooses, so that
// test runs on one machine never collide.
ServerLimits TestLimits();

// Runs a VNCServer on a virtual device of its own.
class ServerRunner {
 public:
  explicit ServerRunner(ServerSettings settings = {}, int width = 240, int height = 320,
                        const ServerLimits& limits = TestLimits());
  // Serves `display` (an X11 device, say) in place of a virtual device of its
  // own; Device() is then not to be called.
  ServerRunner(std::shared_ptr<platform::DisplayDevice> display, ServerSettings settings,
               const ServerLimits& limits = TestLimits());
  ~ServerRunner();
  bool Listening() const { return listening; }
  uint16_t Port() const { return port; }
  VNCServer& Server() { return *server; }
  platform::VirtualDevice& Device() { return *device; }
  void Stop();

  // A peer that has passed version exchange (with `version`) and, for
  // security None, the ClientInit/ServerInit exchange. ServerInit is returned
  // through `serverInit` when given.
  std::optional<Peer> Handshake(const std::string& version = "RFB 003.003\n",
                                Bytes* serverInit = nullptr);

 private:
  ServerSettings settings;
  std::shared_ptr<platform::VirtualDevice> device;
  std::unique_ptr<VNCServer> server;
  bool listening = false;
  uint16_t port = 0;
  bool stopped = false;
};

// The byte count of this process's resident memory.
size_t ResidentBytes();

// Client-message builders.
Bytes SetPixelFormatMessage(const Bytes& format16);
Bytes DefaultFormatWire();
// The viewer's answer to a VNC Authentication challenge under `password`.
Bytes VncAuthResponse(const Bytes& challenge, const char* password);

}  // namespace quillora::test
