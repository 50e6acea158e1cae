// File transfer over loopback against a running server: a 16 MiB download,
// raw and compressed, as MiB/s beside a plain loopback socket copy of the
// same bytes in the same run; and EncodeHextile16 alone and while a
// download runs, to show the update side is not starved. Prints one
// Markdown table; reports, never fails on a time.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <thread>

#include "BenchFrames.h"
#include "RfbClient.h"
#include "RowReporter.h"
#include "platform/display/VirtualDevice.h"
#include "platform/fs/FileSystem.h"
#include "server/VNCServer.h"
#include "update/Encoders.h"

namespace quillora::bench {
namespace {

constexpr std::size_t kFileSize = std::size_t{16} << 20;
constexpr double kMiB = 1 << 20;

// Text-like bytes that zlib packs about four to one, with a random byte in
// every 64 so that no block is trivial.
std::vector<uint8_t> FileBytes() {
  std::mt19937 random(1);
  std::vector<uint8_t> b(kFileSize);
  for (std::size_t i = 0; i < b.size(); ++i) {
    b[i] = i % 64 == 0 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>('a' + (i / 7) % 26);
  }
  return b;
}

// A server on a private device root holding the file.
class TransferServer {
 public:
  TransferServer() : device(std::make_shared<platform::VirtualDevice>(240, 320)) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/quillora-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    root = pattern;
    const std::vector<uint8_t> bytes = FileBytes();
    std::ofstream(root / "big.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    platform::SetDeviceRoot(root.string());
    platform::SetCurrentDisplay(device);
    ServerLimits limits;
    limits.anyPort = true;
    server.SetLimits(limits);
    server.Start(ServerSettings{}, nullptr);
    for (int i = 0; i < 500 && !server.IsListening(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~TransferServer() {
    server.Stop();
    platform::SetCurrentDisplay(nullptr);
    platform::SetDeviceRoot("");
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
  bool Join(rfbclient::RfbClient& viewer) {
    return server.IsListening() && viewer.Connect(server.ListenPort()) &&
           viewer.Handshake("", rfbclient::kVersion34);
  }

 private:
  std::shared_ptr<platform::VirtualDevice> device;
  std::filesystem::path root;
  VNCServer server;
};

TransferServer& Server() {
  static TransferServer server;
  return server;
}

void SetMiB(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["MiB"] = static_cast<double>(bytes) / kMiB;
}

// The same bytes through a loopback TCP connection, nothing else done.
void SocketCopy(benchmark::State& state) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("no loopback listener");
    close(listener);
    return;
  }
  const std::vector<uint8_t> bytes = FileBytes();
  for (auto _ : state) {
    std::thread sender([&] {
      const int out = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(out, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        for (std::size_t at = 0; at < bytes.size();) {
          const ssize_t n = send(out, bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at), 0);
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
      }
      close(out);
    });
    const int in = accept(listener, nullptr, nullptr);
    std::vector<uint8_t> received(bytes.size());
    for (std::size_t at = 0; at < received.size();) {
      const ssize_t n = recv(in, received.data() + at, received.size() - at, 0);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(in);
    sender.join();
    benchmark::DoNotOptimize(received.data());
  }
  close(listener);
  SetMiB(state, kFileSize);
}

void Download(benchmark::State& state, bool compressed) {
  rfbclient::RfbClient viewer;
  if (!Server().Join(viewer)) {
    state.SkipWithError("no server");
    return;
  }
  rfbclient::DownloadResult result;
  for (auto _ : state) {
    if (!viewer.Download("\\big.bin", compressed, result) || result.content.size() != kFileSize) {
      state.SkipWithError(viewer.LastError().c_str());
      return;
    }
  }
  std::size_t wire = 0;
  for (const auto& packet : result.packets) wire += packet.length;
  state.counters["wire MiB"] = static_cast<double>(wire) / kMiB;
  SetMiB(state, kFileSize);
}

// One Hextile update of the 240 x 320 desktop scene at 16 bits per pixel,
// with or without a viewer downloading the file over and over meanwhile.
void Hextile16(benchmark::State& state, bool downloading) {
  std::atomic<bool> stop{false};
  std::atomic<int> downloads{0};
  std::thread downloader;
  if (downloading) {
    downloader = std::thread([&] {
      rfbclient::RfbClient viewer;
      if (!Server().Join(viewer)) return;
      rfbclient::DownloadResult result;
      while (!stop && viewer.Download("\\big.bin", false, result)) ++downloads;
    });
  }
  const std::vector<uint16_t> source = MakeFrame(Scene::kDesktop, 240, 320);
  PixelFormat format;
  format.bitsPerPixel = 16, format.depth = 16;
  format.redMax = 31, format.greenMax = 63, format.blueMax = 31;
  format.redShift = 11, format.greenShift = 5, format.blueShift = 0;
  Encoder& hextile = EncoderFor(kEncodingHextile);
  const size_t capacity = hextile.MaxBytes(240, 320, format);
  EncodeScratch scratch;
  for (auto _ : state) {
    // A buffer of its own for every update, as a sender without the pass's
    // cache would need.
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[capacity]);
    if (!out) {
      state.SkipWithError("no memory");
      break;
    }
    benchmark::DoNotOptimize(hextile.Encode(source, 240, 320, format, scratch, {out.get(), capacity}));
    benchmark::DoNotOptimize(out.get());
  }
  stop = true;
  if (downloader.joinable()) downloader.join();
  if (downloading) state.counters["downloads"] = downloads.load();
}

// Collects the runs and prints them as one table.
class TableReporter : public RowReporter {
 public:
  void Row(const Run& run) override {
    const auto rate = run.counters.find("bytes_per_second");
    const auto wire = run.counters.find("wire MiB");
    std::printf("| %s | %.0f | %s | %s |\n", run.run_name.function_name.c_str(),
                run.GetAdjustedRealTime(),
                rate == run.counters.end() ? "–" : Text("%.0f", rate->second / kMiB).c_str(),
                wire == run.counters.end() ? "–" : Text("%.1f", wire->second).c_str());
  }

 private:
  static std::string Text(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
  }
};

}  // namespace
}  // namespace quillora::bench

int main(int argc, char** argv) {
  using namespace quillora::bench;
  auto add = [](const char* name, auto body) {
    benchmark::RegisterBenchmark(name, body)->Unit(benchmark::kMicrosecond)->UseRealTime();
  };
  add("socket copy/16MiB", [](benchmark::State& s) { SocketCopy(s); });
  add("download raw/16MiB", [](benchmark::State& s) { Download(s, false); });
  add("download compressed/16MiB", [](benchmark::State& s) { Download(s, true); });
  add("EncodeHextile16/desktop/240x320", [](benchmark::State& s) { Hextile16(s, false); });
  add("EncodeHextile16 during a download/desktop/240x320",
      [](benchmark::State& s) { Hextile16(s, true); });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("| benchmark | µs | MiB/s | MiB on the wire |\n|---|---:|---:|---:|\n");
  TableReporter table;
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
