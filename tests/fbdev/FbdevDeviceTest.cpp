#include "platform/display/FbdevDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "FakeDeviceIo.h"
#include "FbdevFixtures.h"

namespace fbtest {
namespace {

using platform::FORMAT_565;
using platform::OpenFbdevDevice;
using platform::RawFrameBufferInfo;
using platform::ScreenMemory;

// A 24-bit bottom-up BGR bitmap as the GDI copy fills it.
struct Bitmap {
  int width;
  int height;
  int rowLength;
  std::vector<uint8_t> bytes;
  static constexpr uint8_t kUntouched = 0x5A;

  Bitmap(int w, int h)
      : width(w),
        height(h),
        rowLength((w * 24 + 31) / 32 * 4),
        bytes(static_cast<size_t>(rowLength) * h, kUntouched) {}
  Rgb At(int x, int y) const {  // y from the top of the screen
    const uint8_t* p = &bytes[static_cast<size_t>(height - 1 - y) * rowLength + x * 3];
    return {p[2], p[1], p[0]};
  }
};

// The pixel value at (x, y) of memory that starts at `origin`.
uint32_t PixelAt(const uint8_t* origin, int rowStep, int pixelStep, int x, int y) {
  uint32_t value = 0;
  std::memcpy(&value, origin + static_cast<ptrdiff_t>(y) * rowStep + x * pixelStep, pixelStep);
  return value;
}

// Checks what the surface, the raw escape and the GDI copy show against the
// page of `console` that `pattern` was painted on.
void ExpectShows(platform::DisplayDevice& device, const Console& console, int pattern) {
  const int w = static_cast<int>(console.xres), h = static_cast<int>(console.yres);
  const int pixelStep = static_cast<int>(console.bpp / 8);

  ScreenMemory memory;
  ASSERT_TRUE(device.LockSurface(memory));
  EXPECT_EQ(memory.width, w);
  EXPECT_EQ(memory.height, h);
  EXPECT_EQ(memory.pixelStep, pixelStep);
  EXPECT_EQ(memory.rowStep, static_cast<int>(console.lineLength));
  EXPECT_EQ(memory.bitsPerPixel, static_cast<int>(console.bpp));
  EXPECT_EQ(memory.redMask, console.red.Mask());
  EXPECT_EQ(memory.greenMask, console.green.Mask());
  EXPECT_EQ(memory.blueMask, console.blue.Mask());
  int wrong = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      wrong += PixelAt(memory.pixels, memory.rowStep, pixelStep, x, y) !=
               console.Pack(PatternColour(pattern, x, y));
    }
  }
  EXPECT_EQ(wrong, 0) << "surface pixels that are not the screen's";
  device.UnlockSurface();

  RawFrameBufferInfo info{};
  ASSERT_TRUE(device.RawFrameBuffer(info));
  if (console.Is565()) {
    EXPECT_EQ(info.wFormat, FORMAT_565);
    EXPECT_EQ(info.wBPP, 16);
    EXPECT_EQ(info.cxStride, 2);
    EXPECT_EQ(info.cyStride, static_cast<int>(console.lineLength));
    EXPECT_EQ(info.cxPixels, w);
    EXPECT_EQ(info.cyPixels, h);
    EXPECT_EQ(info.pFramePointer, memory.pixels);
  } else {
    EXPECT_NE(info.wFormat, FORMAT_565);
  }

  Bitmap bitmap(w, h);
  ASSERT_TRUE(device.CopyScreen(w, h, bitmap.bytes.data(), bitmap.rowLength));
  wrong = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      wrong += bitmap.At(x, y) != console.Shown(PatternColour(pattern, x, y));
    }
    // Row padding belongs to the bitmap, not to the screen.
    for (int i = w * 3; i < bitmap.rowLength; ++i) {
      wrong += bitmap.bytes[static_cast<size_t>(y) * bitmap.rowLength + i] != Bitmap::kUntouched;
    }
  }
  EXPECT_EQ(wrong, 0) << "bitmap bytes that are not the screen's";
}

const Console kConsoles[] = {
    Console::Rgb565("16-bit packed", 240, 320, 480),
    Console::Rgb565("16-bit padded", 174, 100, 512),
    Console::Rgb565("16-bit without smem_len", 64, 48, 128).NoSmemLength(),
    Console::Xrgb("32-bit padded, red high", 200, 120, 1024),
    Console::Xbgr("32-bit padded, red low", 200, 120, 1024),
    Console::Bgr24("24-bit, odd width", 175, 90, 528),
    Console::Rgb24("24-bit, red low", 64, 32, 192),
    Console::Rgb565("16-bit panned down", 160, 120, 320).Virtual(360).Pan(0, 240),
    Console::Xrgb("32-bit panned both ways", 100, 80, 4096).Virtual(300).Pan(300, 150),
};

TEST(FbdevDevice, SurfaceEscapeAndCopyShowTheVisibleScreen) {
  for (const Console& console : kConsoles) {
    SCOPED_TRACE(console.name);
    auto io = std::make_shared<FakeDeviceIo>();
    console.Install(*io);
    console.Paint(*io, 1);
    std::string error;
    auto device = OpenFbdevDevice(kFramebufferPath, io, error);
    ASSERT_NE(device, nullptr) << error;
    EXPECT_EQ(device->Width(), static_cast<int>(console.xres));
    EXPECT_EQ(device->Height(), static_cast<int>(console.yres));
    EXPECT_TRUE(device->HasSurface());
    ExpectShows(*device, console, 1);
    device.reset();
    EXPECT_EQ(io->OpenFramebuffers(), 0u);
    EXPECT_EQ(io->Mappings(), 0u);
  }
}

TEST(FbdevDevice, FollowsPanningAndFailsWhileTheScreenIsBeyondTheMemory) {
  Console console = Console::Xrgb("32-bit padded, two pages", 96, 64, 512).Virtual(128);
  auto io = std::make_shared<FakeDeviceIo>();
  console.Install(*io);
  console.Paint(*io, 1);
  console.Pan(0, 64).Paint(*io, 2);
  console.Pan(0, 0);
  std::string error;
  auto device = OpenFbdevDevice(kFramebufferPath, io, error);
  ASSERT_NE(device, nullptr) << error;
  ExpectShows(*device, console, 1);

  io->SetVar(console.Pan(0, 64).Var());
  ExpectShows(*device, console, 2);

  // One row too far down: every read refuses, and the bitmap keeps its bytes.
  io->SetVar(console.Pan(0, 65).Var());
  ScreenMemory memory;
  EXPECT_FALSE(device->LockSurface(memory));
  RawFrameBufferInfo info{};
  EXPECT_FALSE(device->RawFrameBuffer(info));
  Bitmap bitmap(96, 64);
  EXPECT_FALSE(device->CopyScreen(96, 64, bitmap.bytes.data(), bitmap.rowLength));
  EXPECT_EQ(bitmap.bytes, Bitmap(96, 64).bytes);

  io->SetVar(console.Pan(0, 0).Var());
  ExpectShows(*device, console, 1);
}

TEST(FbdevDevice, CopiesTheTopLeftOfALargerRequest) {
  const Console console = Console::Rgb565("16-bit", 40, 30, 80);
  auto io = std::make_shared<FakeDeviceIo>();
  console.Install(*io);
  console.Paint(*io, 3);
  std::string error;
  auto device = OpenFbdevDevice(kFramebufferPath, io, error);
  ASSERT_NE(device, nullptr) << error;
  Bitmap bitmap(50, 35);
  ASSERT_TRUE(device->CopyScreen(50, 35, bitmap.bytes.data(), bitmap.rowLength));
  EXPECT_EQ(bitmap.At(0, 0), console.Shown(PatternColour(3, 0, 0)));
  EXPECT_EQ(bitmap.At(39, 29), console.Shown(PatternColour(3, 39, 29)));
  EXPECT_EQ(bitmap.bytes[static_cast<size_t>(35 - 1 - 30) * bitmap.rowLength], Bitmap::kUntouched);
  EXPECT_EQ(bitmap.bytes[static_cast<size_t>(35 - 1) * bitmap.rowLength + 40 * 3],
            Bitmap::kUntouched);
}

TEST(FbdevDevice, WidensFiveAndSixBitChannelsSoThatWhiteStaysWhite) {
  const Console console = Console::Rgb565("16-bit", 4, 1, 8);
  auto io = std::make_shared<FakeDeviceIo>();
  console.Install(*io);
  const uint16_t pixels[] = {0xFFFF, 0xF800, 0x07E0, 0x0821};
  std::memcpy(io->Memory(), pixels, sizeof pixels);
  std::string error;
  auto device = OpenFbdevDevice(kFramebufferPath, io, error);
  ASSERT_NE(device, nullptr) << error;
  Bitmap bitmap(4, 1);
  ASSERT_TRUE(device->CopyScreen(4, 1, bitmap.bytes.data(), bitmap.rowLength));
  EXPECT_EQ(bitmap.At(0, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(bitmap.At(1, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(bitmap.At(2, 0), (Rgb{0, 255, 0}));
  EXPECT_EQ(bitmap.At(3, 0), (Rgb{8, 4, 8}));
}

TEST(FbdevDevice, RefusesWhatItCannotReadWithinItsMemory) {
  struct Case {
    const char* name;
    std::function<void(Console&)> change;
    std::function<void(FakeDeviceIo&)> fault;
    const char* expected;
  };
  const Case cases[] = {
      {"rows beyond the memory", [](Console& c) { c.memoryLength = c.lineLength * 100 - 1; },
       nullptr, "beyond the frame memory of 102399"},
      {"panned beyond the memory", [](Console& c) { c.Virtual(150).Pan(0, 51); }, nullptr,
       "beyond the frame memory"},
      {"line shorter than a row", [](Console& c) { c.lineLength = 4 * 255; }, nullptr,
       "beyond the line length of 1020"},
      {"panned beyond the line",
       [](Console& c) {
         c.lineLength = 1100;
         c.Pan(20, 0);
       },
       nullptr, "beyond the line length"},
      {"line length beyond any memory", [](Console& c) { c.lineLength = 0x80000000u; }, nullptr,
       "unusable line length of 2147483648 bytes"},
      {"8 bits per pixel", [](Console& c) { c.bpp = 8; }, nullptr, "unsupported pixel format"},
      {"16-bit 5-5-5",
       [](Console& c) {
         c.bpp = 16;
         c.red = {10, 5};
         c.green = {5, 5};
       },
       nullptr, "unsupported pixel format: 16 bits per pixel, red 10/5, green 5/5"},
      {"32-bit with 10-bit channels",
       [](Console& c) {
         c.red = {20, 10};
         c.green = {10, 10};
         c.blue = {0, 10};
       },
       nullptr, "unsupported pixel format"},
      {"two channels on one byte", [](Console& c) { c.green = c.red; }, nullptr,
       "unsupported pixel format"},
      {"planar", [](Console& c) { c.type = FB_TYPE_PLANES; }, nullptr, "not packed"},
      {"no screen", [](Console& c) { c.yres = 0; }, nullptr, "unusable screen size 256 x 0"},
      {"memory larger than the device has", [](Console& c) { c.memoryLength *= 2; }, nullptr,
       "cannot map 204800 bytes"},
      {"not a framebuffer", nullptr,
       [](FakeDeviceIo& io) { io.FailFramebufferRequest(FBIOGET_FSCREENINFO); },
       "cannot read the screen info"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Console console = Console::Xrgb("32-bit", 256, 100, 1024);
    if (c.change) c.change(console);
    auto io = std::make_shared<FakeDeviceIo>();
    // The memory file is what the device really has, whatever it claims.
    console.Install(*io, 1024 * 100);
    if (c.fault) c.fault(*io);
    std::string error;
    EXPECT_EQ(OpenFbdevDevice(kFramebufferPath, io, error), nullptr);
    EXPECT_NE(error.find(kFramebufferPath), std::string::npos) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_EQ(io->OpenFramebuffers(), 0u);
    EXPECT_EQ(io->Mappings(), 0u);
  }
}

TEST(FbdevDevice, SaysWhyAFramebufferCannotBeOpened) {
  std::string error;
  EXPECT_EQ(OpenFbdevDevice("/nonexistent/fb7", std::make_shared<FakeDeviceIo>(), error), nullptr);
  EXPECT_EQ(error, "cannot open the framebuffer /nonexistent/fb7: No such file or directory");
}

}  // namespace
}  // namespace fbtest
