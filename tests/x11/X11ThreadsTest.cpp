// The X11 device used from many threads at once, as several viewers use it,
// and the X server going away under them: calls fail, input is dropped,
// and nothing crashes or hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "X11TestSupport.h"
#include "platform/input/Input.h"

namespace quillora::test {
namespace {

struct Load {
  std::atomic<bool> stop{false};
  std::atomic<int> captured{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;

  // Grabs through the surface (when there is one) and the copy, like one
  // viewer's update sender each.
  void Capture(platform::X11Device& device) {
    threads.emplace_back([this, &device] {
      const int width = device.Width(), height = device.Height();
      const int rowLength = (width * 3 + 3) / 4 * 4;
      std::vector<uint8_t> bitmap(static_cast<size_t>(rowLength) * height);
      while (!stop) {
        bool ok = device.CopyScreen(width, height, bitmap.data(), rowLength);
        platform::ScreenMemory memory;
        if (device.HasSurface()) {
          if (device.LockSurface(memory)) {
            // Both ends of the memory are readable while it is locked.
            volatile uint8_t first = memory.pixels[0];
            volatile uint8_t last = memory.pixels[static_cast<size_t>(memory.rowStep) *
                                                  (memory.height - 1) +
                                                  (memory.width - 1) * memory.pixelStep];
            (void)first, (void)last;
            device.UnlockSurface();
          } else {
            ok = false;
          }
        }
        (ok ? captured : failed)++;
      }
    });
  }

  // Keys and pointer, like one viewer typing and drawing.
  void Input(platform::X11Device& device) {
    threads.emplace_back([this, &device] {
      int i = 0;
      while (!stop) {
        const uint8_t vk = static_cast<uint8_t>('A' + i % 26);
        device.KeyEvent({vk, 0, 0});
        device.KeyEvent({vk, 0, platform::KEYEVENTF_KEYUP});
        (void)device.IsKeyDown(platform::VK_SHIFT);
        const uint32_t button = i % 2 == 0 ? platform::MOUSEEVENTF_LEFTDOWN
                                           : platform::MOUSEEVENTF_LEFTUP;
        device.PointerEvent({platform::MOUSEEVENTF_ABSOLUTE | button, 0, 0, i % device.Width(),
                             i % device.Height()});
        // A key with no keycode of its own: a spare is mapped and given back.
        device.KeyEvent({0x7C, 0, 0});
        device.KeyEvent({0x7C, 0, platform::KEYEVENTF_KEYUP});
        ++i;
      }
    });
  }

  void Join() {
    stop = true;
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
  ~Load() { Join(); }
};

class X11ThreadsTest : public ::testing::TestWithParam<bool> {};

TEST_P(X11ThreadsTest, ViewersShareTheDevice) {
  SKIP_WITHOUT_XVFB();
  X11Setup x;
  StartX11({320, 240, 24, GetParam()}, x);
  const std::vector<KeySym> keymap = x.client->KeyboardMapping();
  Load load;
  for (int i = 0; i < 3; ++i) load.Capture(*x.device);
  for (int i = 0; i < 2; ++i) load.Input(*x.device);
  // A client draws meanwhile.
  for (int i = 0; i < 20; ++i) x.client->Draw(TestPicture(320, 240, i));
  EXPECT_TRUE(Eventually([&] { return load.captured >= 30; }, std::chrono::seconds(60)));
  load.Join();
  EXPECT_EQ(load.failed, 0);
  EXPECT_FALSE(x.device->Gone());
  // Every spare keycode was given back.
  EXPECT_EQ(x.client->KeyboardMapping(), keymap);
}

TEST_P(X11ThreadsTest, ServerGoingAwayUnderViewersFailsTheirCallsCleanly) {
  SKIP_WITHOUT_XVFB();
  X11Setup x;
  StartX11({320, 240, 24, GetParam()}, x);
  Load load;
  for (int i = 0; i < 2; ++i) load.Capture(*x.device);
  load.Input(*x.device);
  ASSERT_TRUE(Eventually([&] { return load.captured >= 5; }, std::chrono::seconds(60)));

  // The test's own client would take the process down with it (Xlib's
  // default handler exits), so it leaves first.
  x.client.reset();
  x.server->Kill();
  EXPECT_TRUE(Eventually([&] { return x.device->Gone(); }, std::chrono::seconds(30)));
  const int failedBefore = load.failed;
  EXPECT_TRUE(Eventually([&] { return load.failed >= failedBefore + 10; }));
  load.Join();

  platform::ScreenMemory memory;
  EXPECT_FALSE(x.device->LockSurface(memory));
  std::vector<uint8_t> bitmap(static_cast<size_t>(320 * 3) * 240);
  EXPECT_FALSE(x.device->CopyScreen(320, 240, bitmap.data(), 320 * 3));
  x.device->KeyEvent({'A', 0, 0});
  x.device->PointerEvent({platform::MOUSEEVENTF_ABSOLUTE | platform::MOUSEEVENTF_RIGHTDOWN, 0, 0,
                          5, 5});
  EXPECT_FALSE(x.device->IsKeyDown('A'));
  EXPECT_EQ(x.device->Width(), 320);
  x.device.reset();  // closes what is left without waiting on the dead server
}

TEST(X11GoneTest, ServerGoneBetweenCallsIsNoticedByTheNextOne) {
  SKIP_WITHOUT_XVFB();
  X11Setup x;
  StartX11({320, 240, 16, true}, x);
  x.client.reset();
  x.server->Kill();
  platform::ScreenMemory memory;
  EXPECT_FALSE(x.device->LockSurface(memory));
  EXPECT_TRUE(x.device->Gone());
  EXPECT_FALSE(x.device->LockSurface(memory));
}

INSTANTIATE_TEST_SUITE_P(Surface, X11ThreadsTest, ::testing::Values(true, false),
                         [](const auto& param) { return param.param ? "MitShm" : "NoMitShm"; });

}  // namespace
}  // namespace quillora::test
