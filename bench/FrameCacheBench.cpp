// What one update pass costs for N viewers of one format: each viewer
// translating and encoding into buffers of its own, allocated for the update
// (as before frames were shared), against the pass-wide cache, which encodes
// once into a reused buffer and compares the other viewers' grabs with it.
// Beside them a memcpy and a memcmp of the same translated bytes, measured
// in the same run. Reports; never fails on a time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "update/Encoders.h"
#include "update/FrameCache.h"
#include "update/PixelFormat.h"
#include "update/TranslatePixels.h"

namespace quillora::bench {
namespace {

constexpr int kWidth = 240, kHeight = 320;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

PixelFormat Format(int bitsPerPixel) {
  PixelFormat f;
  if (bitsPerPixel == 16) {  // RGB565
    f = {16, 16, 0, 1, 31, 63, 31, 11, 5, 0};
  } else {  // depth 24
    f = {32, 24, 0, 1, 255, 255, 255, 16, 8, 0};
  }
  return f;
}

// One grab per viewer, as each connection's frame source holds its own.
std::vector<std::vector<uint16_t>> Grabs(int viewers) {
  return std::vector<std::vector<uint16_t>>(static_cast<size_t>(viewers),
                                            MakeFrame(Scene::kDesktop, kWidth, kHeight));
}

void PerViewer(benchmark::State& state, int bitsPerPixel, uint8_t encoding) {
  const int viewers = static_cast<int>(state.range(0));
  const auto grabs = Grabs(viewers);
  const PixelFormat format = Format(bitsPerPixel);
  Encoder& encoder = EncoderFor(encoding);
  const size_t capacity = encoder.MaxBytes(kWidth, kHeight, format);
  for (auto _ : state) {
    for (const auto& grab : grabs) {
      // The output and the encoder's scratch, both allocated for the update.
      std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[capacity]);
      EncodeScratch scratch;
      if (!out) {
        state.SkipWithError("no memory");
        return;
      }
      benchmark::DoNotOptimize(
          encoder.Encode(grab, kWidth, kHeight, format, scratch, {out.get(), capacity}));
      benchmark::DoNotOptimize(out.get());
    }
  }
  state.counters["viewers"] = viewers;
  // Hextile's scratch holds the rows it translates; a format that is the
  // capture's own needs none.
  const bool scratch = encoding == kEncodingHextile && !TranslationIsCopy(format);
  state.counters["allocs/pass"] = viewers * (scratch ? 2 : 1);
}

void SharedPass(benchmark::State& state, int bitsPerPixel, uint8_t encoding) {
  const int viewers = static_cast<int>(state.range(0));
  const auto grabs = Grabs(viewers);
  const PixelFormat format = Format(bitsPerPixel);
  FrameCache cache;
  std::vector<std::shared_ptr<const EncodedUpdate>> handed(static_cast<size_t>(viewers));
  size_t passes = 0;
  for (auto _ : state) {
    cache.BeginPass();
    for (size_t i = 0; i < grabs.size(); ++i) {
      handed[i] = cache.Encode(grabs[i], kWidth, kHeight, format, encoding);
    }
    benchmark::DoNotOptimize(handed.front()->Bytes().data());
    // The senders let go once their update has gone out.
    for (auto& update : handed) update.reset();
    ++passes;
  }
  state.counters["viewers"] = viewers;
  state.counters["allocs/pass"] =
      static_cast<double>(cache.AllocationCount()) / static_cast<double>(passes);
  state.counters["encodes/pass"] =
      static_cast<double>(cache.EncodeCount()) / static_cast<double>(passes);
}

void Memcpy(benchmark::State& state, int bitsPerPixel) {
  const size_t bytes = kPixels * static_cast<size_t>(bitsPerPixel / 8);
  std::vector<uint8_t> source(bytes, 0x5A), target(bytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Memcmp(benchmark::State& state, int bitsPerPixel) {
  const size_t bytes = kPixels * static_cast<size_t>(bitsPerPixel / 8);
  std::vector<uint8_t> a(bytes, 0x5A), b(bytes, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Register() {
  for (const int bpp : {16, 32}) {
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    benchmark::RegisterBenchmark(("Memcpy/" + std::to_string(bpp) + "bpp/" + size).c_str(),
                                 Memcpy, bpp);
    benchmark::RegisterBenchmark(("Memcmp/" + std::to_string(bpp) + "bpp/" + size).c_str(),
                                 Memcmp, bpp);
    for (const uint8_t encoding : {uint8_t{kEncodingRaw}, uint8_t{kEncodingHextile}}) {
      const std::string tail = std::string(encoding == kEncodingRaw ? "Raw" : "Hextile") + "/" +
                               std::to_string(bpp) + "bpp/" + size;
      benchmark::RegisterBenchmark(("PerViewer/" + tail).c_str(), PerViewer, bpp, encoding)
          ->Arg(1)->Arg(4)->Arg(16);
      benchmark::RegisterBenchmark(("SharedPass/" + tail).c_str(), SharedPass, bpp, encoding)
          ->Arg(1)->Arg(4)->Arg(16);
    }
  }
}

}  // namespace
}  // namespace quillora::bench

int main(int argc, char** argv) {
  quillora::bench::Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
