// The layer's bitmap calls: a 24-bit bottom-up section, a memory context,
// BitBlt from the screen, and their clean-up rules.
#include "platform/display/Gdi.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/Faults.h"
#include "platform/display/DisplayFaults.h"
#include "platform/display/VirtualDevice.h"

namespace platform {
namespace {

BITMAPINFO Info24(int32_t width, int32_t height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

class GdiCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFaults();
    device = std::make_shared<VirtualDevice>(5, 3);
    SetCurrentDisplay(device);
    screen.reset(GetDC(nullptr));
  }
  void TearDown() override {
    screen.reset();
    ResetFaults();
    SetCurrentDisplay(nullptr);
  }

  std::shared_ptr<VirtualDevice> device;
  ScreenDC screen;
};

// A device whose display has gone (its X server ended) has no screen.
TEST(GdiGoneDisplay, GivesNoScreenContext) {
  struct GoneDevice : VirtualDevice {
    bool Gone() const override { return true; }
  };
  SetCurrentDisplay(std::make_shared<GoneDevice>());
  EXPECT_EQ(GetDC(nullptr), nullptr);
  SetCurrentDisplay(nullptr);
  ScreenDC live(GetDC(nullptr));
  EXPECT_NE(live.get(), nullptr);
}

TEST_F(GdiCalls, ClipBoxIsTheWholeScreen) {
  RECT box{-1, -1, -1, -1};
  EXPECT_EQ(GetClipBox(screen.get(), &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 5);
  EXPECT_EQ(box.bottom, 3);
  displayFaults().clipBox = true;
  EXPECT_EQ(GetClipBox(screen.get(), &box), ERROR);
}

TEST_F(GdiCalls, OnlyUncompressed24BitBottomUpSections) {
  struct Case {
    const char* name;
    void (*change)(BITMAPINFOHEADER&);
  };
  const Case refused[] = {
      {"32 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 32; }},
      {"top-down", [](BITMAPINFOHEADER& h) { h.biHeight = -h.biHeight; }},
      {"no width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
      {"compressed", [](BITMAPINFOHEADER& h) { h.biCompression = 3; }},
      {"two planes", [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }},
      {"short header", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
  };
  for (const Case& c : refused) {
    BITMAPINFO info = Info24(5, 3);
    c.change(info.bmiHeader);
    void* bits = &info;
    EXPECT_EQ(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr)
        << c.name;
    EXPECT_EQ(bits, nullptr) << c.name;
  }
  EXPECT_EQ(displayFaults().bitmaps, 0);

  const BITMAPINFO info = Info24(5, 3);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_NE(bits, nullptr);
  EXPECT_EQ(displayFaults().bitmaps, 1);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_EQ(displayFaults().bitmaps, 0);

  displayFaults().dibSection = true;
  EXPECT_EQ(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

// 5 pixels of 3 bytes fill rows of 16 bytes; the screen's top row is the
// bitmap's last, and a bitmap taller than the screen gets it at its top.
TEST_F(GdiCalls, BitBltCopiesTheScreenIntoTheSelectedBitmap) {
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) device->SetPixel(x, y, static_cast<uint16_t>(y == 0 ? 0xF800 : x));
  }
  const BITMAPINFO info = Info24(5, 4);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HDC memory = CreateCompatibleDC(nullptr);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(SelectObject(memory, bitmap), nullptr);
  ASSERT_TRUE(BitBlt(memory, 0, 0, 5, 4, screen.get(), 0, 0, SRCCOPY));

  const auto* bytes = static_cast<const uint8_t*>(bits);
  constexpr int kRow = 16;
  // Bitmap row 3 (last in memory) is the screen's top row: pure red.
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(bytes[3 * kRow + 3 * x + 2], 0xFF) << x;
    EXPECT_EQ(bytes[3 * kRow + 3 * x], 0x00) << x;
  }
  // The screen's bottom row, blue x widened from 5 bits, in bitmap row 1.
  for (int x = 0; x < 5; ++x) EXPECT_EQ(bytes[1 * kRow + 3 * x], x << 3 | x >> 2) << x;
  // Bitmap row 0 lies below the screen and is left as it was.
  for (int i = 0; i < kRow; ++i) EXPECT_EQ(bytes[i], 0) << i;

  EXPECT_FALSE(BitBlt(memory, 0, 0, 5, 3, screen.get(), 0, 0, 0x00EE0086));  // not SRCCOPY
  EXPECT_FALSE(BitBlt(screen.get(), 0, 0, 5, 3, memory, 0, 0, SRCCOPY));
  EXPECT_FALSE(BitBlt(memory, 1, 0, 4, 3, screen.get(), 0, 0, SRCCOPY));

  // A bitmap selected into a context is not given back until the context is.
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteDC(screen.get()));
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_EQ(displayFaults().memoryContexts, 0);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_EQ(displayFaults().bitmaps, 0);
}

TEST_F(GdiCalls, SelectObjectHandsBackThePreviousBitmap) {
  const BITMAPINFO info = Info24(2, 2);
  HBITMAP first = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  HBITMAP second = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  HDC memory = CreateCompatibleDC(screen.get());
  HDC other = CreateCompatibleDC(screen.get());
  EXPECT_EQ(SelectObject(memory, first), nullptr);
  EXPECT_EQ(SelectObject(other, first), nullptr);  // one context at a time
  EXPECT_EQ(SelectObject(memory, second), first);
  EXPECT_TRUE(DeleteObject(first));
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_TRUE(DeleteObject(second));
  EXPECT_EQ(displayFaults().bitmaps, 0);
  EXPECT_EQ(displayFaults().memoryContexts, 0);
}

}  // namespace
}  // namespace platform
