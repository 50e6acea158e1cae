// What one update costs on the update thread: translation, encoding, the
// grab's compare and copy, and the conversion of 24- and 32-bit screens into
// the 5-6-5 frame, each beside a memcpy and a memcmp of the same 16-bit
// frame measured in the same run. Prints one Markdown table. With
// --frame FILE.ppm it measures translation and encoding of that picture too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "RowReporter.h"
#include "X11GrabBench.h"
#include "capture/DevCpyFrameBuffer.h"
#include "capture/PixelConvert.h"
#include "capture/RawFrameBuffer.h"
#include "platform/display/VirtualDevice.h"
#include "update/FrameCache.h"
#include "update/PixelFormat.h"
#include "update/TranslatePixels.h"

namespace quillora::bench {
namespace {

struct Size {
  int width, height;
  std::string Name() const { return std::to_string(width) + "x" + std::to_string(height); }
  size_t Pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};
constexpr std::array<Size, 3> kSizes{{{240, 320}, {480, 800}, {1920, 1080}}};
constexpr std::array<Scene, 3> kScenes{Scene::kSolid, Scene::kDesktop, Scene::kNoise};

// The formats viewers ask for most at each pixel size.
PixelFormat FormatFor(int bitsPerPixel) {
  PixelFormat f;
  f.bitsPerPixel = static_cast<uint8_t>(bitsPerPixel);
  if (bitsPerPixel == 8) {  // 3-3-2
    f.depth = 8;
    f.redMax = 7, f.greenMax = 7, f.blueMax = 3;
    f.redShift = 0, f.greenShift = 3, f.blueShift = 6;
  } else if (bitsPerPixel == 16) {  // RGB565
    f.depth = 16;
    f.redMax = 31, f.greenMax = 63, f.blueMax = 31;
    f.redShift = 11, f.greenShift = 5, f.blueShift = 0;
  } else {  // depth 24
    f.depth = 24;
    f.redMax = 255, f.greenMax = 255, f.blueMax = 255;
    f.redShift = 16, f.greenShift = 8, f.blueShift = 0;
  }
  return f;
}

void SetCounters(benchmark::State& state, const Size& size, size_t bytes) {
  state.counters["pixels"] = static_cast<double>(size.Pixels());
  state.counters["bytes"] = static_cast<double>(bytes);
}

void Memcpy(benchmark::State& state, Size size) {
  const std::vector<uint16_t> source = MakeFrame(Scene::kDesktop, size.width, size.height);
  std::vector<uint16_t> target(source.size());
  const size_t bytes = source.size() * sizeof(uint16_t);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::ClobberMemory();
  }
  SetCounters(state, size, bytes);
}

void Memcmp(benchmark::State& state, Size size) {
  const std::vector<uint16_t> a = MakeFrame(Scene::kDesktop, size.width, size.height);
  const std::vector<uint16_t> b = a;
  const size_t bytes = a.size() * sizeof(uint16_t);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), bytes));
    benchmark::ClobberMemory();
  }
  SetCounters(state, size, bytes);
}

void Translate(benchmark::State& state, const std::vector<uint16_t>& source, Size size,
               int bitsPerPixel) {
  const PixelFormat format = FormatFor(bitsPerPixel);
  std::vector<uint8_t> translated(source.size() * static_cast<size_t>(format.BytesPerPixel()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(TranslatePixels(translated, source, format));
    benchmark::ClobberMemory();
  }
  SetCounters(state, size, translated.size());
}

// Translation and encoding, as one Hextile update does them: through the
// cache of the update pass, one pass a frame, its buffers reused. With more
// than one frame, each pass takes the next: a frame encoded over and over
// lets the branch predictor learn its tiles, which no server's screen does.
void Hextile(benchmark::State& state, const std::vector<std::vector<uint16_t>>& frames, Size size,
             int bitsPerPixel) {
  const PixelFormat format = FormatFor(bitsPerPixel);
  FrameCache cache;
  size_t encodedBytes = 0;
  size_t next = 0;
  for (auto _ : state) {
    cache.BeginPass();
    const auto update =
        cache.Encode(frames[next], size.width, size.height, format, kEncodingHextile);
    if (!update) {
      state.SkipWithError("nothing encoded");
      break;
    }
    encodedBytes = update->Bytes().size();
    benchmark::DoNotOptimize(update->Bytes().data());
    next = next + 1 == frames.size() ? 0 : next + 1;
  }
  SetCounters(state, size, encodedBytes);
}

// The frame scrolled up by 0 to count - 1 rows, wrapping round, as the load
// run's scene moves: every tile differs from one frame to the next.
std::vector<std::vector<uint16_t>> Scrolled(const std::vector<uint16_t>& frame, Size size,
                                            int count) {
  const auto width = static_cast<size_t>(size.width);
  const auto height = static_cast<size_t>(size.height);
  std::vector<std::vector<uint16_t>> frames;
  for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
    std::vector<uint16_t>& out = frames.emplace_back(frame.size());
    for (size_t y = 0; y < height; ++y) {
      const auto from = frame.begin() + static_cast<std::ptrdiff_t>((y + k) % height * width);
      std::copy(from, from + static_cast<std::ptrdiff_t>(width),
                out.begin() + static_cast<std::ptrdiff_t>(y * width));
    }
  }
  return frames;
}

// A raw frame-buffer source over a virtual device showing the scene.
class GrabFixture {
 public:
  GrabFixture(Scene scene, Size size, bool tiles = false)
      : device(std::make_shared<platform::VirtualDevice>(size.width, size.height)) {
    const std::vector<uint16_t> frame = MakeFrame(scene, size.width, size.height);
    std::copy(frame.begin(), frame.end(), device->Pixels().begin());
    platform::SetCurrentDisplay(device);
    ok = source.Init(nullptr);
    source.TrackChangedTiles(tiles);
    const uint16_t* first = nullptr;
    if (ok) source.Grab(&first);
  }
  bool Ok() const { return ok; }
  bool Grab() {
    const uint16_t* frame = nullptr;
    const bool changed = source.Grab(&frame);
    benchmark::DoNotOptimize(frame);
    return changed;
  }
  // Flips the bottom-right pixel: the compare runs the whole frame before it
  // finds the change, then the copy follows. The top-left one instead: a
  // whole-frame compare stops at once, one that records the changed rows
  // still runs the whole frame.
  void Touch(bool top) { (top ? device->Pixels().front() : device->Pixels().back()) ^= 1; }

 private:
  std::shared_ptr<platform::VirtualDevice> device;
  RawFrameBuffer source;
  bool ok = false;
};

// `tiles`: as in the changed-tiles mode, which finds the changed rows and
// then the changed tiles of those rows.
void Grab(benchmark::State& state, Scene scene, Size size, bool changing, bool top = false,
          bool tiles = false) {
  GrabFixture fixture(scene, size, tiles);
  if (!fixture.Ok()) {
    state.SkipWithError("raw frame buffer did not initialise");
    return;
  }
  for (auto _ : state) {
    if (changing) fixture.Touch(top);
    if (fixture.Grab() != changing) {
      state.SkipWithError("grab reported the wrong change");
      break;
    }
  }
  SetCounters(state, size, size.Pixels() * sizeof(uint16_t));
}

// A screen laid out as `layout` says (x8r8g8b8, blue-green-red, x8b8g8r8
// or 5-6-5; steps positive) showing the scene, channels widened from 5-6-5.
std::vector<uint8_t> ScreenMemory(Scene scene, Size size, const PixelLayout& layout) {
  const std::vector<uint16_t> frame = MakeFrame(scene, size.width, size.height);
  const size_t bytesPerPixel = static_cast<size_t>(layout.bitsPerPixel) / 8;
  std::vector<uint8_t> memory(static_cast<size_t>(layout.rowStep) * size.height);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const unsigned p = frame[static_cast<size_t>(y) * size.width + x];
      const unsigned r = p >> 11, g = p >> 5 & 0x3F, b = p & 0x1F;
      const uint32_t r8 = r << 3 | r >> 2, g8 = g << 2 | g >> 4, b8 = b << 3 | b >> 2;
      uint32_t pixel = r8 << 16 | g8 << 8 | b8;
      if (layout.bitsPerPixel == 16) pixel = p;
      if (layout.redMask == 0xFF) pixel = b8 << 16 | g8 << 8 | r8;
      std::memcpy(&memory[static_cast<size_t>(y) * layout.rowStep +
                          static_cast<size_t>(x) * layout.pixelStep],
                  &pixel, bytesPerPixel);
    }
  }
  return memory;
}

PixelLayout Packed(int bitsPerPixel, int width) {
  const int bytes = bitsPerPixel / 8;
  return PixelLayout{bitsPerPixel, bytes, bytes * width, 0xFF0000, 0xFF00, 0xFF};
}

// A memcpy of the screen memory a conversion reads.
void MemcpyScreen(benchmark::State& state, Size size, int bitsPerPixel) {
  const std::vector<uint8_t> source =
      ScreenMemory(Scene::kDesktop, size, Packed(bitsPerPixel, size.width));
  std::vector<uint8_t> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  SetCounters(state, size, source.size());
}

void Convert(benchmark::State& state, Size size, PixelLayout layout, PixelKernel kernel) {
  const std::vector<uint8_t> source = ScreenMemory(Scene::kDesktop, size, layout);
  if (ChooseKernel(layout, size.width) != kernel) {
    state.SkipWithError("the layout does not get the kernel measured");
    return;
  }
  std::vector<uint16_t> frame(size.Pixels());
  for (auto _ : state) {
    ConvertTo565(kernel, layout, source.data(), size.width, size.height, frame.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, size, frame.size() * sizeof(uint16_t));
}

// The GDI source over a virtual device: screen copy into the 24-bit bitmap,
// conversion, compare (and copy when changed).
void GrabDevCpy(benchmark::State& state, Size size, bool changing) {
  auto device = std::make_shared<platform::VirtualDevice>(size.width, size.height);
  const std::vector<uint16_t> frame = MakeFrame(Scene::kDesktop, size.width, size.height);
  std::copy(frame.begin(), frame.end(), device->Pixels().begin());
  platform::SetCurrentDisplay(device);
  DevCpyFrameBuffer source;
  const uint16_t* out = nullptr;
  if (!source.Init(nullptr)) {
    state.SkipWithError("DevCpy did not initialise");
    return;
  }
  source.Grab(&out);
  for (auto _ : state) {
    if (changing) device->Pixels().back() ^= 1;
    if (source.Grab(&out) != changing) {
      state.SkipWithError("grab reported the wrong change");
      break;
    }
  }
  SetCounters(state, size, size.Pixels() * sizeof(uint16_t));
  platform::SetCurrentDisplay(nullptr);
}

struct TableRow {
  std::string benchmark, frame, size;
  double micros = 0, pixels = 0, bytes = 0;
};

// Collects the runs and prints them as one table once all have run.
class TableReporter : public RowReporter {
 public:
  void Row(const Run& run) override {
    TableRow row = Split(run.run_name.function_name);
    row.micros = run.GetAdjustedRealTime();
    row.pixels = run.counters.at("pixels");
    row.bytes = run.counters.at("bytes");
    rows.push_back(row);
  }

  void Finalize() override {
    std::map<std::string, double> memcpyMicros;
    for (const TableRow& r : rows)
      if (r.benchmark == "memcpy") memcpyMicros[r.size] = r.micros;
    std::printf("| benchmark | frame | size | µs/frame | MPix/s | bytes | ×memcpy |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|\n");
    for (const TableRow& r : rows) {
      const auto reference = memcpyMicros.find(r.size);
      const std::string ratio =
          reference == memcpyMicros.end() ? "–" : Format("%.2f", r.micros / reference->second);
      std::printf("| %s | %s | %s | %.2f | %.1f | %.0f | %s |\n", r.benchmark.c_str(), r.frame.c_str(),
                  r.size.c_str(), r.micros, r.pixels / r.micros, r.bytes, ratio.c_str());
    }
  }

 private:
  // "name/frame/size" or "name/size".
  static TableRow Split(const std::string& name) {
    TableRow row;
    const size_t first = name.find('/');
    const size_t last = name.rfind('/');
    row.benchmark = name.substr(0, first);
    row.size = name.substr(last + 1);
    row.frame = first == last ? "–" : name.substr(first + 1, last - first - 1);
    return row;
  }
  static std::string Format(const char* format, double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), format, value);
    return text.data();
  }
  std::vector<TableRow> rows;
};

// "prefix/frame/size"; appended piece by piece, which also keeps GCC 12's
// false -Wrestrict on chained string additions away.
std::string Name(const std::string& prefix, Scene scene, const Size& size) {
  std::string name = prefix;
  name += '/';
  name += SceneName(scene);
  name += '/';
  name += size.Name();
  return name;
}

template <typename Body>
void Add(const std::string& name, Body body) {
  benchmark::RegisterBenchmark(name.c_str(), body)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

constexpr std::array<int, 3> kPixelSizes{8, 16, 32};

// A frame the translation and Hextile rows are measured on.
struct NamedFrame {
  std::string name;
  Size size;
  std::vector<uint16_t> pixels;
};

// A picture read from a file as a frame of the rows.
NamedFrame Named(Picture picture) {
  return {std::move(picture.name), {picture.width, picture.height}, std::move(picture.pixels)};
}

// The scenes at every size, then the pictures, each beside a memcpy of its
// size.
void RegisterAll(const std::vector<NamedFrame>& pictures) {
  for (const Size& size : kSizes) {
    Add("memcpy/" + size.Name(), [size](benchmark::State& s) { Memcpy(s, size); });
    Add("memcmp/" + size.Name(), [size](benchmark::State& s) { Memcmp(s, size); });
  }
  for (const NamedFrame& picture : pictures) {
    const Size size = picture.size;
    const bool measured = std::any_of(kSizes.begin(), kSizes.end(), [&](const Size& known) {
      return known.width == size.width && known.height == size.height;
    });
    if (!measured) Add("memcpy/" + size.Name(), [size](benchmark::State& s) { Memcpy(s, size); });
  }
  std::vector<NamedFrame> frames;
  for (Scene scene : kScenes) {
    for (const Size& size : kSizes) {
      frames.push_back(
          {std::string(SceneName(scene)), size, MakeFrame(scene, size.width, size.height)});
    }
  }
  frames.insert(frames.end(), pictures.begin(), pictures.end());
  auto rowName = [](const std::string& prefix, int bpp, const NamedFrame& frame) {
    std::string text = prefix;
    text += std::to_string(bpp);
    text += '/';
    text += frame.name;
    text += '/';
    text += frame.size.Name();
    return text;
  };
  // Each lambda holds its own copy of the frame's pixels.
  for (int bpp : kPixelSizes) {
    for (const NamedFrame& f : frames) {
      Add(rowName("TranslatePixels", bpp, f),
          [=](benchmark::State& s) { Translate(s, f.pixels, f.size, bpp); });
    }
  }
  for (int bpp : kPixelSizes) {
    for (const NamedFrame& f : frames) {
      Add(rowName("EncodeHextile", bpp, f),
          [=](benchmark::State& s) { Hextile(s, {f.pixels}, f.size, bpp); });
    }
  }
  // The desktop scene and the pictures again, a different frame every pass.
  constexpr int kScrolledFrames = 16;
  for (int bpp : kPixelSizes) {
    for (const NamedFrame& f : frames) {
      if (f.name == SceneName(Scene::kSolid) || f.name == SceneName(Scene::kNoise)) continue;
      NamedFrame moving{f.name + "-scrolling", f.size, {}};
      Add(rowName("EncodeHextile", bpp, moving),
          [=, scrolled = Scrolled(f.pixels, f.size, kScrolledFrames)](benchmark::State& s) {
            Hextile(s, scrolled, f.size, bpp);
          });
    }
  }
  for (bool changing : {false, true}) {
    for (Scene scene : kScenes) {
      for (const Size& size : kSizes) {
        Add(Name(changing ? "GrabChanged" : "GrabUnchanged", scene, size),
            [=](benchmark::State& s) { Grab(s, scene, size, changing); });
      }
    }
  }
  for (const Size& size : kSizes) {
    Add(Name("GrabChangedTop", Scene::kDesktop, size),
        [=](benchmark::State& s) { Grab(s, Scene::kDesktop, size, true, true); });
  }
  for (bool changing : {false, true}) {
    for (const Size& size : kSizes) {
      Add(Name(changing ? "GrabChangedTiles" : "GrabUnchangedTiles", Scene::kDesktop, size),
          [=](benchmark::State& s) { Grab(s, Scene::kDesktop, size, changing, false, true); });
    }
  }
  // Screens that are not 5-6-5, converted into the frame.
  const Size full = kSizes.back();
  const int32_t w = full.width;
  struct Conversion {
    const char* name;
    PixelLayout layout;
    PixelKernel kernel;
  };
  const std::array<Conversion, 4> conversions{{
      {"Convert32to16", {32, 4, 4 * w, 0xFF0000, 0xFF00, 0xFF}, PixelKernel::kXrgb8888},
      {"Convert24to16", {24, 3, 3 * w, 0xFF0000, 0xFF00, 0xFF}, PixelKernel::kBgr888},
      {"Convert32to16masks", {32, 4, 4 * w, 0xFF, 0xFF00, 0xFF0000}, PixelKernel::kMasks},
      {"Convert16padded", {16, 2, 2 * w + 64, 0xF800, 0x07E0, 0x1F}, PixelKernel::kStrided565},
  }};
  Add("memcpy32/" + full.Name(), [full](benchmark::State& s) { MemcpyScreen(s, full, 32); });
  Add("memcpy24/" + full.Name(), [full](benchmark::State& s) { MemcpyScreen(s, full, 24); });
  for (const Conversion& c : conversions) {
    Add(Name(c.name, Scene::kDesktop, full),
        [full, c](benchmark::State& s) { Convert(s, full, c.layout, c.kernel); });
  }
  for (bool changing : {false, true}) {
    Add(Name(changing ? "GrabDevCpyChanged" : "GrabDevCpyUnchanged", Scene::kDesktop, full),
        [=](benchmark::State& s) { GrabDevCpy(s, full, changing); });
  }
  RegisterX11Grabs([](const std::string& name, std::function<void(benchmark::State&)> body) {
    Add(name, std::move(body));
  });
}

}  // namespace
}  // namespace quillora::bench

// --frame FILE.ppm (or --frame=FILE.ppm), any number of times: rows for
// that picture too. Taken out before the benchmark library reads the rest.
int main(int argc, char** argv) {
  std::vector<quillora::bench::Picture> read;
  if (!quillora::bench::TakeFrameArguments(argc, argv, read)) return 1;
  std::vector<quillora::bench::NamedFrame> pictures;
  for (quillora::bench::Picture& picture : read) pictures.push_back(quillora::bench::Named(std::move(picture)));
  quillora::bench::RegisterAll(pictures);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillora::bench::TableReporter table;
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
