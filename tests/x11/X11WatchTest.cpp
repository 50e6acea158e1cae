// The X11 device's change watch: a notice after a client draws, none once the
// watch has ended, an end that waits for a notice still running, a last
// notice and a clean end when the X server goes away, and no watch on an X
// server without DAMAGE.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "TestSupport.h"
#include "X11TestSupport.h"
#include "platform/kernel/DebugOutput.h"
#include "platform/text/Text.h"

namespace quillora::test {
namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

// Counts the notices of one watch.
struct Counted {
  std::atomic<int> notices{0};
  std::unique_ptr<platform::ChangeWatch> watch;

  explicit Counted(platform::DisplayDevice& device)
      : watch(device.WatchChanges([this] { ++notices; })) {}
  // True once a notice has come after `before` was read.
  bool NoticedSince(int before) const {
    return Eventually([&] { return notices > before; }, kDeadline);
  }
};

// A window of the test client's, mapped over part of the screen.
struct ChildWindow {
  Display* display;
  Window window;
  GC gc;
  explicit ChildWindow(XClient& client) : display(client.Dpy()) {
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 100, 80, 0, 0,
                                 client.PixelOf({0, 0, 255}));
    gc = XCreateGC(display, window, 0, nullptr);
    XMapWindow(display, window);
    XSync(display, False);
  }
  ~ChildWindow() {
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XSync(display, False);
  }
};

struct Drawing {
  const char* name;
  std::function<void(XClient&, ChildWindow&)> draw;
};

void PrintTo(const Drawing& d, std::ostream* os) { *os << d.name; }

class X11WatchDraws : public ::testing::TestWithParam<Drawing> {};

TEST_P(X11WatchDraws, AClientsDrawingBringsANotice) {
  SKIP_WITHOUT_XVFB();
  X11Setup x;
  StartX11({320, 240, 24, true}, x);
  if (HasFatalFailure()) return;
  // Mapped before the watch begins, so that each notice below comes from
  // the round's one request.
  ChildWindow child(*x.client);
  Counted counted(*x.device);
  ASSERT_NE(counted.watch, nullptr);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int before = counted.notices;
    GetParam().draw(*x.client, child);
    XSync(x.client->Dpy(), False);
    EXPECT_TRUE(counted.NoticedSince(before));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drawings, X11WatchDraws,
    ::testing::Values(
        Drawing{"RootWindow",
                [](XClient& client, ChildWindow&) {
                  static int colour = 0;
                  client.Fill({200, 100, 40, 30, {static_cast<uint8_t>(colour += 64), 0, 0}});
                }},
        Drawing{"ChildWindow",
                [](XClient& client, ChildWindow& child) {
                  static uint8_t green = 0;
                  XSetForeground(child.display, child.gc, client.PixelOf({0, green += 64, 0}));
                  XFillRectangle(child.display, child.window, child.gc, 5, 5, 20, 20);
                }},
        Drawing{"WindowMoved",
                [](XClient&, ChildWindow& child) {
                  static int left = 10;
                  XMoveWindow(child.display, child.window, left += 7, 10);
                }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(X11Watch, NoNoticeOnceTheWatchHasEnded) {
  SKIP_WITHOUT_XVFB();
  X11Setup x;
  StartX11({320, 240, 24, true}, x);
  if (HasFatalFailure()) return;
  Counted ended(*x.device);
  Counted alive(*x.device);
  ASSERT_NE(ended.watch, nullptr);
  ASSERT_NE(alive.watch, nullptr);
  ended.watch.reset();
  const int endedNotices = ended.notices;
  for (int round = 0; round < 3; ++round) {
    const int before = alive.notices;
    x.client->Draw(TestPicture(320, 240, round));
    // The drawing was reported to the watch still alive.
    ASSERT_TRUE(alive.NoticedSince(before));
  }
  EXPECT_EQ(ended.notices, endedNotices);
}

TEST(X11Watch, TheEndWaitsForANoticeThatRuns) {
  SKIP_WITHOUT_XVFB();
  X11Setup x;
  StartX11({320, 240, 24, true}, x);
  if (HasFatalFailure()) return;
  std::mutex mutex;
  std::condition_variable changed;
  bool inNotice = false;
  bool released = false;
  auto watch = x.device->WatchChanges([&] {
    std::unique_lock lock(mutex);
    inNotice = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    inNotice = false;
  });
  ASSERT_NE(watch, nullptr);
  x.client->Draw(TestPicture(320, 240, 1));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] { return inNotice; }));
  }
  bool noticeRanAfterTheEnd = true;
  std::thread ender([&] {
    watch.reset();
    std::lock_guard lock(mutex);
    noticeRanAfterTheEnd = inNotice;
  });
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ender.join();
  EXPECT_FALSE(noticeRanAfterTheEnd);
}

TEST(X11Watch, TheXServerGoingAwayBringsALastNoticeAndTheWatchEndsCleanly) {
  SKIP_WITHOUT_XVFB();
  X11Setup x;
  StartX11({320, 240, 24, true}, x);
  if (HasFatalFailure()) return;
  Counted counted(*x.device);
  ASSERT_NE(counted.watch, nullptr);
  // Xlib's default handler would end this process when the test client's
  // connection breaks: it leaves first.
  x.client.reset();
  const int before = counted.notices;
  x.server->Kill();
  EXPECT_TRUE(counted.NoticedSince(before));
  counted.watch.reset();
  // A watch asked for afterwards finds no server.
  EXPECT_EQ(x.device->WatchChanges([] {}), nullptr);
  x.device.reset();
}

TEST(X11Watch, AnXServerWithoutDamageGivesNoWatchAndSaysSoOnce) {
  SKIP_WITHOUT_XVFB();
  X11Setup x;
  XvfbOptions options;
  options.damage = false;
  StartX11(options, x);
  if (HasFatalFailure()) return;
  platform::ClearRecordedDebugOutput();
  EXPECT_EQ(x.device->WatchChanges([] {}), nullptr);
  EXPECT_EQ(x.device->WatchChanges([] {}), nullptr);
  const auto lines = platform::RecordedDebugOutput();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], L"X display \"" + platform::Utf8ToWide(x.server->Name()) +
                          L"\" has no DAMAGE extension: its changes are not reported\n");
  // The device serves on as before.
  x.client->Draw(TestPicture(320, 240, 0));
  platform::ScreenMemory memory;
  ASSERT_TRUE(x.device->LockSurface(memory));
  x.device->UnlockSurface();
}

}  // namespace
}  // namespace quillora::test
