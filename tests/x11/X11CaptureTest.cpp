// The X11 device's screen: the MIT-SHM surface and the XGetImage copy show
// what a client drew on the root window, at depth 24 and depth 16.
#include <gtest/gtest.h>

#include <vector>

#include "X11TestSupport.h"
#include "platform/Faults.h"
#include "platform/display/DisplayFaults.h"

namespace quillora::test {
namespace {

// Each test starts an X server at one of the screens in the table, has a client draw a computed
// picture on it and compares what the device returns with that picture, pixel by pixel. The locked
// surface is compared in the visual's own pixel values, the copy as 24-bit colours. One fixture
// starts the server with MIT-SHM for every test; the tests that must do without a surface start
// their own, since each takes it away in a different way.
struct Screen {
  const char* name;
  int width, height, depth;
  int bitsPerPixel;
  uint32_t redMask, greenMask, blueMask;
};

// 174 pixels: 24-bit bitmap rows of 522 bytes padded to 524.
const Screen kScreens[] = {
    {"Depth24", 320, 240, 24, 32, 0xFF0000, 0x00FF00, 0x0000FF},
    {"Depth16", 174, 120, 16, 16, 0xF800, 0x07E0, 0x001F},
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }

// Starts at the pixel's highest byte and shifts down to the lowest: at depth 16 the bytes 1F F8
// give 0xF81F.
uint32_t SurfacePixel(const platform::ScreenMemory& m, int x, int y) {
  const uint8_t* p = m.pixels + static_cast<ptrdiff_t>(y) * m.rowStep + x * m.pixelStep;
  uint32_t value = 0;
  for (int i = m.pixelStep - 1; i >= 0; --i) value = value << 8 | p[i];  // little-endian
  return value;
}

// Rounds a row up to a multiple of 4 bytes: width 161 needs 483 and gets 484, width 320 needs 960
// and stays there.
int BitmapRowLength(int width) { return (width * 24 + 31) / 32 * 4; }

// Row 0 of the picture is the bitmap's last row: at 320 x 240 the pixel (0, 0) starts at byte 239
// * 960 = 229440. The bytes lie blue, green, red, hence the reversed indices.
Rgb BitmapPixel(const std::vector<uint8_t>& bitmap, int rowLength, int height, int x, int y) {
  const uint8_t* p = bitmap.data() + static_cast<size_t>(height - 1 - y) * rowLength + 3 * x;
  return {p[2], p[1], p[0]};
}

class X11CaptureTest : public ::testing::TestWithParam<Screen> {
 protected:
  // After a skip or a fatal failure in here GoogleTest doesn't run the test body, so the tests may
  // use x.device and x.client unchecked.
  void SetUp() override {
    SKIP_WITHOUT_XVFB();
    const Screen& s = GetParam();
    StartX11({s.width, s.height, s.depth, true}, x);
  }
  void TearDown() override { platform::ResetFaults(); }

  // Every pixel of the locked surface is the picture's colour in the
  // visual's pixel form.
  void ExpectSurfaceShows(const Picture& picture) {
    // A failed ASSERT leaves only this helper, not the test that called it; nothing is locked at
    // that point.
    platform::ScreenMemory memory;
    ASSERT_TRUE(x.device->LockSurface(memory));
    int wrong = 0;
    for (int y = 0; y < memory.height; ++y) {
      for (int px = 0; px < memory.width; ++px) {
        const uint32_t want = static_cast<uint32_t>(x.client->PixelOf(picture.At(px, y)));
        const uint32_t got = SurfacePixel(memory, px, y);
        // The counter moves only on a mismatch, so every wrong pixel is counted but just the first
        // five are printed.
        if (got != want && wrong++ < 5) {
          ADD_FAILURE() << "surface pixel (" << px << ", " << y << ") is " << std::hex << got
                        << ", drawn " << want;
        }
      }
    }
    x.device->UnlockSurface();
    EXPECT_EQ(wrong, 0);
  }

  // The size may be smaller than the screen; the copy is then expected to hold the screen's
  // top-left part.
  void ExpectCopyShows(const Picture& picture, int width, int height) {
    const int rowLength = BitmapRowLength(width);
    // Filled with a pattern, so that pixels the copy left out don't pass as black.
    std::vector<uint8_t> bitmap(static_cast<size_t>(rowLength) * height, 0x5A);
    ASSERT_TRUE(x.device->CopyScreen(width, height, bitmap.data(), rowLength));
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
      for (int px = 0; px < width; ++px) {
        const Rgb want = picture.At(px, y);
        const Rgb got = BitmapPixel(bitmap, rowLength, height, px, y);
        // Equality is exact at depth 16 too, so the picture may only use colours that come through
        // 5-6-5 unchanged.
        if (!(got == want) && wrong++ < 5) {
          ADD_FAILURE() << "copied pixel (" << px << ", " << y << ") is " << int(got.r) << ","
                        << int(got.g) << "," << int(got.b) << ", drawn " << int(want.r) << ","
                        << int(want.g) << "," << int(want.b);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  X11Setup x;
};

TEST_P(X11CaptureTest, SurfaceDescribesTheRootWindow) {
  const Screen& s = GetParam();
  EXPECT_EQ(x.device->Width(), s.width);
  EXPECT_EQ(x.device->Height(), s.height);
  platform::RawFrameBufferInfo info{};
  EXPECT_FALSE(x.device->RawFrameBuffer(info));

  ASSERT_TRUE(x.device->HasSurface());
  platform::ScreenMemory memory;
  ASSERT_TRUE(x.device->LockSurface(memory));
  EXPECT_NE(memory.pixels, nullptr);
  EXPECT_EQ(memory.width, s.width);
  EXPECT_EQ(memory.height, s.height);
  EXPECT_EQ(memory.bitsPerPixel, s.bitsPerPixel);
  EXPECT_EQ(memory.pixelStep, s.bitsPerPixel / 8);
  // Rows may be longer than their pixels, so readers must step by rowStep and not by width.
  EXPECT_GE(memory.rowStep, s.width * memory.pixelStep);
  EXPECT_EQ(memory.rowStep % 4, 0);
  EXPECT_EQ(memory.redMask, s.redMask);
  EXPECT_EQ(memory.greenMask, s.greenMask);
  EXPECT_EQ(memory.blueMask, s.blueMask);
  x.device->UnlockSurface();
}

// Nothing waits between drawing and locking: Draw has to have taken effect on the server when it
// returns. A surface filled only once would still show the first picture at the second lock.
TEST_P(X11CaptureTest, SurfaceShowsWhatAClientDrewAndEachLockRefreshesIt) {
  const Screen& s = GetParam();
  const Picture first = TestPicture(s.width, s.height, 0);
  x.client->Draw(first);
  ExpectSurfaceShows(first);

  const Picture second = TestPicture(s.width, s.height, 1);
  x.client->Draw(second);
  ExpectSurfaceShows(second);
}

// The last, partial copy is 88 x 40 on the 174 x 120 screen. Its bottom-up order must follow its
// own height: the bitmap's first row is screen row 39, not 119.
TEST_P(X11CaptureTest, CopyIsTheScreenInBottomUpBgr) {
  const Screen& s = GetParam();
  const Picture first = TestPicture(s.width, s.height, 2);
  x.client->Draw(first);
  ExpectCopyShows(first, s.width, s.height);

  const Picture second = TestPicture(s.width, s.height, 3);
  x.client->Draw(second);
  ExpectCopyShows(second, s.width, s.height);
  // The top-left part alone, in a bitmap of its own size.
  ExpectCopyShows(second, s.width / 2 + 1, s.height / 3);
}

TEST_P(X11CaptureTest, CopyRefusesWhatTheScreenDoesNotHold) {
  const Screen& s = GetParam();
  // Room for one column and one row more than the screen has, so a copy that was wrongly accepted
  // would still stay inside the vector.
  std::vector<uint8_t> bitmap(static_cast<size_t>(BitmapRowLength(s.width + 1)) * (s.height + 1));
  EXPECT_FALSE(x.device->CopyScreen(s.width + 1, s.height, bitmap.data(),
                                    BitmapRowLength(s.width + 1)));
  EXPECT_FALSE(x.device->CopyScreen(s.width, s.height + 1, bitmap.data(),
                                    BitmapRowLength(s.width)));
  EXPECT_FALSE(x.device->CopyScreen(0, s.height, bitmap.data(), BitmapRowLength(s.width)));
  // One byte short of a row's pixels: 521 where 174 pixels need 522.
  EXPECT_FALSE(x.device->CopyScreen(s.width, s.height, bitmap.data(), 3 * s.width - 1));
}

// The screen's name becomes the end of the test's name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Visuals, X11CaptureTest, ::testing::ValuesIn(kScreens),
                         [](const auto& param) { return std::string(param.param.name); });

// Without a surface the copy still serves: the server has no MIT-SHM, or it
// cannot attach the memory (as when it runs on another host).
class X11NoSurfaceTest : public ::testing::TestWithParam<Screen> {
 protected:
  // Runs after the body has returned, also when an ASSERT ended it early, so a fault set there
  // doesn't outlast its test.
  void TearDown() override { platform::ResetFaults(); }
};

TEST_P(X11NoSurfaceTest, ServerWithoutMitShm) {
  SKIP_WITHOUT_XVFB();
  const Screen& s = GetParam();
  X11Setup x;
  StartX11({s.width, s.height, s.depth, false}, x);
  EXPECT_FALSE(x.device->HasSurface());
  platform::ScreenMemory memory;
  EXPECT_FALSE(x.device->LockSurface(memory));

  const Picture picture = TestPicture(s.width, s.height, 4);
  x.client->Draw(picture);
  std::vector<uint8_t> bitmap(static_cast<size_t>(BitmapRowLength(s.width)) * s.height);
  ASSERT_TRUE(x.device->CopyScreen(s.width, s.height, bitmap.data(), BitmapRowLength(s.width)));
  // The bottom-right pixel is the last one in the bitmap's first row.
  EXPECT_EQ(BitmapPixel(bitmap, BitmapRowLength(s.width), s.height, s.width - 1, s.height - 1),
            picture.At(s.width - 1, s.height - 1));
}

TEST_P(X11NoSurfaceTest, SharedMemoryTheServerCannotAttach) {
  SKIP_WITHOUT_XVFB();
  const Screen& s = GetParam();
  // Set before StartX11, so that it is in force when the device is opened.
  platform::displayFaults().x11ShmAttach = true;
  X11Setup x;
  StartX11({s.width, s.height, s.depth, true}, x);
  EXPECT_FALSE(x.device->HasSurface());
  platform::ScreenMemory memory;
  EXPECT_FALSE(x.device->LockSurface(memory));
  std::vector<uint8_t> bitmap(static_cast<size_t>(BitmapRowLength(s.width)) * s.height);
  EXPECT_TRUE(x.device->CopyScreen(s.width, s.height, bitmap.data(), BitmapRowLength(s.width)));
  // The refused attach was the device's own error: the process goes on.
  EXPECT_FALSE(x.device->Gone());
}

INSTANTIATE_TEST_SUITE_P(Visuals, X11NoSurfaceTest, ::testing::ValuesIn(kScreens),
                         [](const auto& param) { return std::string(param.param.name); });

// Needs no Xvfb, hence no skip.
TEST(X11OpenTest, DisplayThatDoesNotAnswerIsAClearError) {
  std::string error;
  // No server listens on this number; the name is in the message.
  EXPECT_EQ(platform::OpenX11Device(":64999", error), nullptr);
  EXPECT_NE(error.find(":64999"), std::string::npos) << error;
}

}  // namespace
}  // namespace quillora::test
