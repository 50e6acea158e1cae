#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/display/Font.h"
#include "platform/display/VirtualDevice.h"

namespace {

using namespace platform;

constexpr uint16_t kOn = 0xFFFF;

// The pixels `text` sets on a bare device of the given size.
std::vector<bool> Render(std::string_view text, int width, int height, int x = 0, int y = 0,
                         int scale = 1) {
  VirtualDevice device(width, height);
  DrawText(device, x, y, text, kOn, scale);
  std::vector<bool> set;
  for (int py = 0; py < height; ++py) {
    for (int px = 0; px < width; ++px) set.push_back(device.GetPixel(px, py) == kOn);
  }
  return set;
}

std::string Printable() {
  std::string all;
  for (char c = kFirstGlyph; c <= kLastGlyph; ++c) all.push_back(c);
  return all;
}

// Each glyph drawn alone on two cells' room: nothing may land outside its
// 5 x 9 box (neighbours would touch), only space is blank, and no two glyphs
// look alike.
TEST(FontTest, EveryPrintableGlyphIsDistinctInkedAndInsideItsBox) {
  constexpr int kRoomWidth = 2 * kCellWidth, kRoomHeight = 2 * kCellHeight;
  std::map<std::vector<bool>, char> seen;
  for (char c : Printable()) {
    SCOPED_TRACE(std::string("glyph '") + c + "'");
    const std::vector<bool> set = Render(std::string(1, c), kRoomWidth, kRoomHeight);
    int inked = 0;
    for (int y = 0; y < kRoomHeight; ++y) {
      for (int x = 0; x < kRoomWidth; ++x) {
        if (!set[y * kRoomWidth + x]) continue;
        ++inked;
        EXPECT_TRUE(x < kGlyphWidth && y < kGlyphHeight) << "pixel at " << x << "," << y;
      }
    }
    EXPECT_EQ(inked == 0, c == ' ');
    const auto [it, fresh] = seen.emplace(set, c);
    EXPECT_TRUE(fresh) << "looks like '" << it->second << "'";
  }
}

TEST(FontTest, ScaledGlyphIsTheGlyphMagnified) {
  for (int scale : {2, 3}) {
    const int width = kCellWidth * scale, height = kCellHeight * scale;
    for (char c : Printable()) {
      SCOPED_TRACE(std::string("glyph '") + c + "' at scale " + std::to_string(scale));
      const std::vector<bool> big = Render(std::string(1, c), width, height, 0, 0, scale);
      int wrong = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
          wrong += big[y * width + x] != GlyphPixel(c, x / scale, y / scale);
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(FontTest, TextAdvancesOneCellPerCharacter) {
  constexpr std::string_view kText = "Ag?~";
  for (int scale : {1, 2}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const int width = TextWidth(static_cast<int>(kText.size()), scale);
    EXPECT_EQ(width, static_cast<int>(kText.size()) * kCellWidth * scale);
    const int height = kCellHeight * scale;
    VirtualDevice oneByOne(width, height);
    for (size_t i = 0; i < kText.size(); ++i) {
      DrawText(oneByOne, static_cast<int>(i) * kCellWidth * scale, 0, kText.substr(i, 1), kOn,
               scale);
    }
    VirtualDevice together(width, height);
    DrawText(together, 0, 0, kText, kOn, scale);
    EXPECT_TRUE(
        std::equal(oneByOne.Pixels().begin(), oneByOne.Pixels().end(), together.Pixels().begin()));
  }
}

TEST(FontTest, CharactersOutsideTheSetShowTheFallback) {
  const std::vector<bool> fallback =
      Render(std::string(1, kFallbackGlyph), kCellWidth, kCellHeight);
  for (char c : {'\0', '\t', '\n', '\x7F', '\xC3', '\xFF'}) {
    SCOPED_TRACE("code " + std::to_string(static_cast<unsigned char>(c)));
    EXPECT_EQ(Render(std::string(1, c), kCellWidth, kCellHeight), fallback);
  }
}

// A glyph hanging over any edge keeps exactly its visible part.
TEST(FontTest, TextOverTheScreenEdgeKeepsItsVisiblePart) {
  struct Case {
    int x, y;
  };
  for (const Case& at : {Case{-2, -3}, Case{3, 4}, Case{-4, 5}, Case{4, -6}}) {
    SCOPED_TRACE("at " + std::to_string(at.x) + "," + std::to_string(at.y));
    const std::vector<bool> set = Render("W", kCellWidth, kCellHeight, at.x, at.y);
    int wrong = 0;
    for (int y = 0; y < kCellHeight; ++y) {
      for (int x = 0; x < kCellWidth; ++x) {
        wrong += set[y * kCellWidth + x] != GlyphPixel('W', x - at.x, y - at.y);
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Exactly the letters and marks that hang below the line in print reach
// below the baseline; everything else stands on it ("Smartphone" must not
// read with a p sitting on the line).
TEST(FontTest, OnlyDescendersReachBelowTheBaseline) {
  const std::string hanging = "gjpqy,;_";
  for (char c : Printable()) {
    bool below = false, onBaseline = false;
    for (int column = 0; column < kGlyphWidth; ++column) {
      onBaseline |= GlyphPixel(c, column, kGlyphAscent - 1);
      for (int row = kGlyphAscent; row < kGlyphHeight; ++row) below |= GlyphPixel(c, column, row);
    }
    EXPECT_EQ(below, hanging.find(c) != std::string::npos) << "glyph '" << c << "'";
    // A letter with a descender also reaches down to the line itself.
    if (std::isalpha(static_cast<unsigned char>(c))) {
      EXPECT_TRUE(onBaseline) << "glyph '" << c << "'";
    }
  }
}

}  // namespace
