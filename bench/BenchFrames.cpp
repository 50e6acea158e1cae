#include "BenchFrames.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

namespace quillora::bench {

namespace {

constexpr uint32_t kSeed = 0x5EED5EED;
constexpr int kGlyphWidth = 6;   // 5 columns of ink and one of spacing
constexpr int kGlyphHeight = 9;  // 7 rows of ink and two of leading
constexpr int kGlyphCount = 64;

constexpr uint16_t Rgb(int r, int g, int b) {
  return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

class Canvas {
 public:
  Canvas(int canvasWidth, int canvasHeight)
      : width(canvasWidth), height(canvasHeight), pixels(static_cast<size_t>(canvasWidth) * canvasHeight) {}

  void Fill(int x0, int y0, int w, int h, uint16_t colour) {
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y) {
      for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) pixels[Index(x, y)] = colour;
    }
  }
  void Set(int x, int y, uint16_t colour) {
    if (x >= 0 && x < width && y >= 0 && y < height) pixels[Index(x, y)] = colour;
  }
  int Width() const { return width; }
  int Height() const { return height; }
  std::vector<uint16_t> Take() { return std::move(pixels); }

 private:
  size_t Index(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(width) + x; }
  int width, height;
  std::vector<uint16_t> pixels;
};

// 5 x 7 glyph shapes, one bit per pixel, row by row.
using Glyph = std::array<uint8_t, 7>;

std::array<Glyph, kGlyphCount> MakeGlyphs(std::mt19937& random) {
  std::array<Glyph, kGlyphCount> glyphs{};
  for (Glyph& g : glyphs) {
    for (uint8_t& row : g) row = static_cast<uint8_t>(random() & 0x1F);
  }
  return glyphs;
}

// Ink on the glyph's bits; with an edge colour, pixels beside ink that are not
// ink themselves take it, as anti-aliased text has.
void DrawGlyph(Canvas& c, const Glyph& g, int x0, int y0, uint16_t ink, const uint16_t* edge) {
  auto inked = [&](int x, int y) { return x >= 0 && x < 5 && y >= 0 && y < 7 && (g[y] >> x & 1); };
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 5; ++x) {
      if (inked(x, y)) {
        c.Set(x0 + x, y0 + y, ink);
      } else if (edge && (inked(x - 1, y) || inked(x + 1, y))) {
        c.Set(x0 + x, y0 + y, *edge);
      }
    }
  }
}

void DrawWindow(Canvas& c, std::mt19937& random, const std::array<Glyph, kGlyphCount>& glyphs, int x0, int y0,
                int w, int h, bool antiAliased) {
  constexpr uint16_t kFrame = Rgb(64, 64, 64), kTitle = Rgb(0, 84, 166), kPaper = Rgb(255, 255, 255),
                     kInk = Rgb(0, 0, 0), kEdge = Rgb(160, 160, 160), kRule = Rgb(200, 200, 200);
  const int title = std::max(12, h / 12);
  c.Fill(x0, y0, w, h, kPaper);
  c.Fill(x0, y0, w, title, kTitle);
  // 1-pixel border and a rule under the title.
  c.Fill(x0, y0, w, 1, kFrame);
  c.Fill(x0, y0 + h - 1, w, 1, kFrame);
  c.Fill(x0, y0, 1, h, kFrame);
  c.Fill(x0 + w - 1, y0, 1, h, kFrame);
  c.Fill(x0, y0 + title, w, 1, kFrame);
  for (int x = x0 + 3; x + kGlyphWidth < x0 + w / 2; x += kGlyphWidth) {
    DrawGlyph(c, glyphs[random() % kGlyphCount], x, y0 + (title - 7) / 2, kPaper, nullptr);
  }
  // Lines of text with a rule every few lines, and ragged line ends.
  for (int line = 0, y = y0 + title + 4; y + kGlyphHeight < y0 + h - 2; ++line, y += kGlyphHeight) {
    if (line % 5 == 4) {
      c.Fill(x0 + 3, y + kGlyphHeight / 2, w - 6, 1, kRule);
      continue;
    }
    const int end = x0 + w - 4 - static_cast<int>(random() % static_cast<unsigned>(std::max(1, w / 3)));
    for (int x = x0 + 4; x + kGlyphWidth < end; x += kGlyphWidth) {
      if (random() % 7 == 0) continue;  // a space
      DrawGlyph(c, glyphs[random() % kGlyphCount], x, y, kInk, antiAliased ? &kEdge : nullptr);
    }
  }
}

// A horizontal band whose colour changes across its width, column by column.
void DrawGradient(Canvas& c, int y0, int h) {
  for (int x = 0; x < c.Width(); ++x) {
    const int v = x * 255 / std::max(1, c.Width() - 1);
    c.Fill(x, y0, 1, h, Rgb(v, 255 - v, 128));
  }
}

std::vector<uint16_t> Desktop(int width, int height) {
  std::mt19937 random(kSeed);
  const auto glyphs = MakeGlyphs(random);
  Canvas c(width, height);
  c.Fill(0, 0, width, height, Rgb(0, 128, 128));  // wallpaper
  // Status bar with its clock and icons, as glyphs on a flat band.
  const int bar = std::max(16, height / 20);
  c.Fill(0, 0, width, bar, Rgb(32, 32, 32));
  for (int x = 2; x + kGlyphWidth < width; x += kGlyphWidth * 3) {
    DrawGlyph(c, glyphs[random() % kGlyphCount], x, (bar - 7) / 2, Rgb(255, 255, 255), nullptr);
  }
  DrawGradient(c, bar, std::max(8, height / 16));
  // Two overlapping windows, one with plain text and one with anti-aliased text.
  DrawWindow(c, random, glyphs, width / 16, height / 5, width * 3 / 4, height / 2, false);
  DrawWindow(c, random, glyphs, width / 5, height * 2 / 5, width * 3 / 4, height / 2, true);
  // A soft-key bar at the bottom.
  c.Fill(0, height - bar, width, bar, Rgb(32, 32, 32));
  c.Fill(0, height - bar, width, 1, Rgb(128, 128, 128));
  c.Fill(width / 2, height - bar, 1, bar, Rgb(128, 128, 128));
  return c.Take();
}

}  // namespace

std::string_view SceneName(Scene scene) {
  switch (scene) {
    case Scene::kSolid: return "solid";
    case Scene::kDesktop: return "desktop";
    case Scene::kNoise: return "noise";
  }
  return "?";
}

std::vector<uint16_t> MakeFrame(Scene scene, int width, int height) {
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  switch (scene) {
    case Scene::kSolid: return std::vector<uint16_t>(pixels, Rgb(0, 128, 128));
    case Scene::kDesktop: return Desktop(width, height);
    case Scene::kNoise: {
      std::mt19937 random(kSeed);
      std::vector<uint16_t> frame(pixels);
      for (uint16_t& p : frame) p = static_cast<uint16_t>(random());
      return frame;
    }
  }
  return {};
}

bool ReadPicture(const std::string& path, Picture* picture) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  int width = 0, height = 0, maxval = 0;
  const bool header = std::fscanf(file, "P6 %d %d %d", &width, &height, &maxval) == 3 &&
                      std::fgetc(file) != EOF && width > 0 && height > 0 && maxval > 0 &&
                      maxval <= 255;
  const size_t pixels = header ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
  std::vector<uint8_t> rgb(pixels * 3);
  const bool read = header && std::fread(rgb.data(), 1, rgb.size(), file) == rgb.size();
  std::fclose(file);
  if (!read) return false;
  std::vector<uint16_t> reduced(pixels);
  for (size_t i = 0; i < reduced.size(); ++i) {
    // Scaled to 8 bits first, should the maximum be below 255.
    auto channel = [&](size_t c) { return static_cast<unsigned>(rgb[i * 3 + c]) * 255 / maxval; };
    reduced[i] =
        static_cast<uint16_t>((channel(0) >> 3) << 11 | (channel(1) >> 2) << 5 | channel(2) >> 3);
  }
  const size_t slash = path.find_last_of('/');
  *picture = {slash == std::string::npos ? path : path.substr(slash + 1), width, height,
              std::move(reduced)};
  return true;
}

bool TakeFrameArguments(int& argc, char** argv, std::vector<Picture>& pictures) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string path;
    if (arg == "--frame" && i + 1 < argc) {
      path = argv[++i];
    } else if (arg.rfind("--frame=", 0) == 0) {
      path = arg.substr(8);
    } else {
      argv[kept++] = argv[i];
      continue;
    }
    if (!ReadPicture(path, &pictures.emplace_back())) {
      std::fprintf(stderr, "%s: not a binary PPM with a maximum of 255 or less\n", path.c_str());
      return false;
    }
  }
  argc = kept;
  return true;
}

}  // namespace quillora::bench
