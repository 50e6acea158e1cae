// Our Hextile encoder beside libvncserver's, in the same run, on the same
// captured 5-6-5 frames and into the same viewer formats (16 bpp 5-6-5 and
// 32 bpp 8-8-8 true colour), with a memcpy of the 16-bit frame as the limit.
// Prints one Markdown table: µs per frame of both, libvncserver's time over
// ours, and each as a multiple of the memcpy. It reports and never judges.
//
// What is timed: ours, one Encode through the encoder interface into a
// buffer, translation included. libvncserver, one rfbSendRectEncodingHextile
// of the whole frame (its translation included) and the flush of what is
// left in its update buffer. It cannot encode without writing: its buffer is
// written out each time it fills (32 KiB), so its time holds one write
// system call per 32 KiB of output, into /dev/null, which copies nothing:
// some 0.3 µs a call, under 1 % of its time on every frame here (no socket,
// no reader).
//
// With --frame FILE.ppm (any number of times) it measures those pictures too.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "LibVncHextile.h"
#include "RowReporter.h"
#include "update/HextileEncoder.h"
#include "update/PixelFormat.h"

namespace quillora::bench {
namespace {

// One picture, or several of one size that the passes take in turn.
struct Frame {
  std::string name;
  int width, height;
  std::vector<uint16_t> pixels;
  std::vector<std::vector<uint16_t>> more;  // after `pixels`, for the moving rows
  std::string Size() const { return std::to_string(width) + "x" + std::to_string(height); }
  const std::vector<uint16_t>& Pass(size_t n) const { return n % (more.size() + 1) == 0 ? pixels : more[n % (more.size() + 1) - 1]; }
};

// The frame scrolled up by 1 to count - 1 rows more, wrapping round: every
// tile differs from one pass to the next. A frame encoded over and over lets
// the branch predictor learn its tiles, which no screen that changes does;
// these rows show both encoders without that help.
Frame Scrolling(const Frame& frame, int count) {
  const auto width = static_cast<size_t>(frame.width);
  const auto height = static_cast<size_t>(frame.height);
  Frame moving{frame.name + "-scrolling", frame.width, frame.height, frame.pixels, {}};
  for (size_t k = 1; k < static_cast<size_t>(count); ++k) {
    std::vector<uint16_t>& out = moving.more.emplace_back(frame.pixels.size());
    for (size_t y = 0; y < height; ++y) {
      const auto from = frame.pixels.begin() + static_cast<std::ptrdiff_t>((y + k) % height * width);
      std::copy(from, from + static_cast<std::ptrdiff_t>(width), out.begin() + static_cast<std::ptrdiff_t>(y * width));
    }
  }
  return moving;
}

constexpr std::array<std::array<int, 2>, 2> kSizes{{{240, 320}, {1920, 1080}}};
constexpr std::array<int, 2> kPixelSizes{16, 32};
constexpr const char* kUi = "ui";  // the desktop scene: windows, rules, glyphs

// 16: RGB565; 32: depth 24, 8-8-8, red on top, little-endian.
PixelFormat FormatFor(int bitsPerPixel) {
  PixelFormat f;
  f.bitsPerPixel = static_cast<uint8_t>(bitsPerPixel);
  if (bitsPerPixel == 16) {
    f.depth = 16;
    f.redMax = 31, f.greenMax = 63, f.blueMax = 31;
    f.redShift = 11, f.greenShift = 5, f.blueShift = 0;
  } else {
    f.depth = 24;
    f.redMax = 255, f.greenMax = 255, f.blueMax = 255;
    f.redShift = 16, f.greenShift = 8, f.blueShift = 0;
  }
  return f;
}

void SetBytes(benchmark::State& state, size_t bytes) { state.counters["bytes"] = static_cast<double>(bytes); }

void Memcpy(benchmark::State& state, const Frame& frame) {
  std::vector<uint16_t> target(frame.pixels.size());
  const size_t bytes = frame.pixels.size() * sizeof(uint16_t);
  for (auto _ : state) {
    std::memcpy(target.data(), frame.pixels.data(), bytes);
    benchmark::ClobberMemory();
  }
  SetBytes(state, bytes);
}

void Ours(benchmark::State& state, const Frame& frame, int bitsPerPixel) {
  const PixelFormat format = FormatFor(bitsPerPixel);
  HextileEncoder encoder;
  EncodeScratch scratch;
  std::vector<uint8_t> out(encoder.MaxBytes(frame.width, frame.height, format));
  size_t bytes = 0;
  size_t pass = 0;
  for (auto _ : state) {
    const auto written = encoder.Encode(frame.Pass(pass++), frame.width, frame.height, format, scratch, out);
    if (!written) {
      state.SkipWithError("nothing encoded");
      return;
    }
    bytes = *written;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, bytes);
}

void LibVnc(benchmark::State& state, const Frame& frame, int bitsPerPixel) {
  LibVncHextile encoder(frame.pixels, frame.width, frame.height, FormatFor(bitsPerPixel));
  if (!encoder.Ok()) {
    state.SkipWithError("libvncserver refused the screen or the format");
    return;
  }
  size_t pass = 0;
  for (auto _ : state) {
    if (!frame.more.empty()) encoder.Show(frame.Pass(pass++));
    if (!encoder.Encode()) {
      state.SkipWithError("libvncserver gave up encoding");
      return;
    }
  }
  // Counted once, outside the timed loop, for the last frame encoded.
  SetBytes(state, encoder.CountBytes());
}

struct Measured {
  double micros = 0, bytes = 0;
};

// Collects the runs by name ("ours/frame/size/bpp", "libvnc/...",
// "memcpy/frame/size") and prints the table once all have run.
class SideBySideReporter : public RowReporter {
 public:
  explicit SideBySideReporter(std::vector<std::string> rowKeys) : keys(std::move(rowKeys)) {}

  void Row(const Run& run) override {
    runs[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.counters.at("bytes")};
  }

  void Finalize() override {
    std::printf("| frame | size | bpp | ours µs/frame | libvnc µs/frame | libvnc ÷ ours | memcpy µs | "
                "ours ×memcpy | libvnc ×memcpy | ours bytes | libvnc bytes |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const std::string& key : keys) {  // "frame/size/bpp"
      const size_t last = key.rfind('/');
      const std::string frameSize = key.substr(0, last);
      const size_t first = key.find('/');
      const Measured* ours = Find("ours/" + key);
      const Measured* theirs = Find("libvnc/" + key);
      const Measured* copy = Find("memcpy/" + frameSize);
      auto number = [](const Measured* m, const char* format) { return m ? Format(format, m->micros) : "–"; };
      auto ratio = [](const Measured* a, const Measured* b) {
        return a && b && b->micros > 0 ? Format("%.2f", a->micros / b->micros) : "–";
      };
      auto bytes = [](const Measured* m) { return m ? Format("%.0f", m->bytes) : "–"; };
      std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                  key.substr(0, first).c_str(), key.substr(first + 1, last - first - 1).c_str(),
                  key.substr(last + 1).c_str(), number(ours, "%.2f").c_str(), number(theirs, "%.2f").c_str(),
                  ratio(theirs, ours).c_str(), number(copy, "%.2f").c_str(), ratio(ours, copy).c_str(),
                  ratio(theirs, copy).c_str(), bytes(ours).c_str(), bytes(theirs).c_str());
    }
  }

 private:
  const Measured* Find(const std::string& name) const {
    const auto found = runs.find(name);
    return found == runs.end() ? nullptr : &found->second;
  }
  static std::string Format(const char* format, double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), format, value);
    return text.data();
  }
  std::vector<std::string> keys;
  std::map<std::string, Measured> runs;
};

template <typename Body>
void Add(const std::string& name, Body body) {
  benchmark::RegisterBenchmark(name.c_str(), body)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

// Registers every row and returns the table's keys, in order.
std::vector<std::string> RegisterAll(std::vector<Frame> frames) {
  std::vector<Frame> all;
  for (const char* name : {kUi, "noise"}) {
    const Scene scene = std::string(name) == kUi ? Scene::kDesktop : Scene::kNoise;
    for (const auto& [width, height] : kSizes) all.push_back({name, width, height, MakeFrame(scene, width, height), {}});
  }
  constexpr int kScrolledFrames = 16;
  for (const auto& [width, height] : kSizes) {
    all.push_back(Scrolling({kUi, width, height, MakeFrame(Scene::kDesktop, width, height), {}}, kScrolledFrames));
  }
  all.insert(all.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
  std::vector<std::string> keys;
  // Each lambda holds its own copy of the frame.
  for (const Frame& f : all) {
    const std::string frameSize = f.name + "/" + f.Size();
    Add("memcpy/" + frameSize, [f](benchmark::State& s) { Memcpy(s, f); });
    for (int bpp : kPixelSizes) {
      const std::string key = frameSize + "/" + std::to_string(bpp);
      Add("ours/" + key, [f, bpp](benchmark::State& s) { Ours(s, f, bpp); });
      Add("libvnc/" + key, [f, bpp](benchmark::State& s) { LibVnc(s, f, bpp); });
      keys.push_back(key);
    }
  }
  return keys;
}

}  // namespace
}  // namespace quillora::bench

// --frame FILE.ppm (or --frame=FILE.ppm), any number of times: rows for
// that picture too.
int main(int argc, char** argv) {
  std::vector<quillora::bench::Picture> pictures;
  if (!quillora::bench::TakeFrameArguments(argc, argv, pictures)) return 1;
  std::vector<quillora::bench::Frame> frames;
  for (quillora::bench::Picture& picture : pictures) {
    frames.push_back({std::move(picture.name), picture.width, picture.height, std::move(picture.pixels), {}});
  }
  quillora::bench::SideBySideReporter table(quillora::bench::RegisterAll(std::move(frames)));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
