/*
 * Runs the home screen on a virtual device and checks its pixels and typed text: the layout, the
 * ticking clock, stop and restart, a failed start, small screens, and use from several threads.
 * Tests on the HomeScreenTest fixture get a current display and a started screen from SetUp, while
 * the others build their own device and start the screen themselves. Input goes in as key and
 * pointer events, a copy of the frame is taken, and that copy is compared with an image drawn
 * separately on a scratch device or with an earlier copy. The clock runs on its own thread, so
 * checks on a running screen must allow for a tick at any moment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HomeTestSupport.h"
#include "platform/Faults.h"
#include "platform/display/Font.h"
#include "platform/input/Input.h"
#include "platform/thread/ThreadFaults.h"

namespace hometest {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// Shared edges count as inside, because right and bottom are compared as one past the last pixel:
// a rectangle is inside itself.
bool Inside(const PixelRect& inner, const PixelRect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// How the clock area looks showing `time`.
Pixels ExpectedClock(const HomeScreen& home, int width, int height, const std::string& time) {
  // Only the clock rectangle of the result is prepared, so comparisons must be limited to it. The
  // background is painted first because the pixels between the strokes are compared too.
  VirtualDevice scratch(width, height);
  const PixelRect clock = home.ClockRect();
  for (int y = clock.y; y < clock.y + clock.height; ++y) {
    for (int x = clock.x; x < clock.x + clock.width; ++x) scratch.SetPixel(x, y, kStatusBackground);
  }
  // The scale is worked back from the layout: a clock three times as wide as its text at scale 1
  // gives scale 3.
  const int scale = clock.width / TextWidth(static_cast<int>(time.size()), 1);
  DrawText(scratch, clock.x, clock.y, time, kStatusText, scale);
  return Snapshot(scratch);
}

TEST_F(HomeScreenTest, StartDrawsStatusLineTextAreaAndPad) {
  const PixelRect status = home.StatusRect(), text = home.TextRect(), pad = home.PadRect();
  // The three bands must cover the screen without gap or overlap. On a 240 x 320 screen the status
  // line takes rows 0 to 31, the text area 32 to 159 and the pad 160 to 319.
  EXPECT_EQ(status, (PixelRect{0, 0, Width(), Height() / 10}));
  EXPECT_EQ(pad, (PixelRect{0, Height() / 2, Width(), Height() / 2}));
  EXPECT_EQ(text, (PixelRect{0, status.height, Width(), pad.y - status.height}));
  EXPECT_TRUE(Inside(home.ClockRect(), status));
  // The last row and column give the cell furthest down and right, the one that would stick out
  // first.
  EXPECT_TRUE(Inside(home.TextCellRect(home.TextRows() - 1, home.TextColumns() - 1), text));

  const std::string timeBefore = ClockNow();
  const Pixels frame = Frame();
  const std::string timeAfter = ClockNow();
  const int area = status.width * status.height;
  // The two counts can add up to the area only if no third colour appears in the status line.
  EXPECT_EQ(CountColour(frame, Width(), status, kStatusBackground) +
                CountColour(frame, Width(), status, kStatusText),
            area);
  const int clockInk = CountColour(frame, Width(), home.ClockRect(), kStatusText);
  // Text-coloured pixels beyond those inside the clock can only come from the name.
  EXPECT_GT(CountColour(frame, Width(), status, kStatusText), clockInk) << "the name is missing";
  EXPECT_EQ(CountColour(frame, Width(), text, kTextBackground), text.width * text.height);
  EXPECT_EQ(CountColour(frame, Width(), pad, kPadBackground), pad.width * pad.height);

  // The clock shows the time of its latest tick, which a loaded machine may
  // draw late: it must come to show the time of a frame read between two
  // readings of the time, within a few ticks.
  const PixelRect clock = home.ClockRect();
  // Either reading will do, as the second may turn between them while the frame is being copied.
  auto showsTime = [&](const Pixels& shown, const std::string& before, const std::string& after) {
    return Differences(shown, ExpectedClock(home, Width(), Height(), before), Width(), clock) == 0 ||
           Differences(shown, ExpectedClock(home, Width(), Height(), after), Width(), clock) == 0;
  };
  bool shown = showsTime(frame, timeBefore, timeAfter);
  for (const auto end = std::chrono::steady_clock::now() + 5s;
       !shown && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
    const std::string before = ClockNow();
    const Pixels now = Frame();
    shown = showsTime(now, before, ClockNow());
  }
  EXPECT_TRUE(shown) << "the clock never showed the time it was read at";
}

// Left alone, the screen changes only where the clock ticks. Marks made
// beside the clock show that a tick redraws nothing else, not even with the
// same pixels.
TEST_F(HomeScreenTest, IdlingChangesOnlyTheClock) {
  const PixelRect clock = home.ClockRect();
  {
    // The screen is already running, so the marks are written under the frame lock, which the
    // block releases before the frames are compared.
    std::lock_guard lock(device->FrameLock());
    // The marks sit directly left of and above the clock, in the screen's corner, in the text area
    // and on the bottom row of the pad, so a redraw of any band would wipe at least one.
    for (const auto& [x, y] :
         {std::pair{clock.x - 1, clock.y}, std::pair{clock.x, clock.y - 1}, std::pair{0, 0},
          std::pair{Width() / 2, Height() / 3}, std::pair{Width() / 2, Height() - 1}}) {
      device->SetPixel(x, y, kInk);
    }
  }
  // Taken after the marks, so they belong to the reference and wiping one counts as a difference.
  const Pixels start = Frame();
  const auto begun = std::chrono::steady_clock::now();
  bool clockChanged = false;
  int elsewhere = 0;
  // At least 1.5 s of idling, and longer only while waiting for a tick.
  while (std::chrono::steady_clock::now() - begun < 1500ms ||
         (!clockChanged && std::chrono::steady_clock::now() - begun < 10s)) {
    std::this_thread::sleep_for(20ms);
    const Pixels now = Frame();
    clockChanged |= Differences(start, now, Width(), home.ClockRect()) > 0;
    // The differences add up over the rounds, so a change seen in one frame still fails the test
    // if a later frame has it undone.
    elsewhere += DifferencesOutside(start, now, Width(), Height(), home.ClockRect());
  }
  EXPECT_TRUE(clockChanged);
  EXPECT_EQ(elsewhere, 0);
}

TEST_F(HomeScreenTest, StartWhileRunningFailsAndARestartRedrawsKeepingTheText) {
  EXPECT_FALSE(home.Start());
  TypeText("kept");
  home.Stop();
  // A second Stop must be harmless; TearDown also relies on this, since it stops the screen again.
  home.Stop();
  {
    std::lock_guard lock(device->FrameLock());
    // With the old picture wiped, whatever the next frame shows was drawn by the restart and is
    // not left over.
    device->Fill(0);
  }
  ASSERT_TRUE(home.Start());
  const Pixels frame = Frame();
  EXPECT_EQ(home.TypedText(), "kept");
  EXPECT_EQ(Differences(frame, ExpectedTextArea(home, Width(), Height(), {"kept"}), Width(),
                        home.TextRect()),
            0);
  EXPECT_EQ(CountColour(frame, Width(), home.PadRect(), kPadBackground),
            home.PadRect().width * home.PadRect().height);
  EXPECT_EQ(CountColour(frame, Width(), home.StatusRect(), 0), 0);
}

// The device is still the current display here, so the events do reach it; it is the stopped
// screen that must ignore them. Typing, deleting, Return, a stroke and a clear are each tried.
TEST_F(HomeScreenTest, AfterStopInputChangesNothing) {
  TypeText("ab");
  home.Stop();
  const Pixels stopped = Frame();
  TypeText("cd\b\b\b\n");
  LeftDown(20, Height() - 20);
  Move(200, Height() - 20);
  RightDown(20, Height() - 20);
  EXPECT_EQ(home.TypedText(), "ab");
  // The whole screen is compared, clock included, because no tick may draw after Stop either.
  EXPECT_EQ(Differences(stopped, Frame(), Width(), {0, 0, Width(), Height()}), 0);
}

TEST(HomeScreenStartTest, NoClockThreadMeansNoStartAndNoListeners) {
  // TypeText names no device, so this one has to be made the current display first.
  auto device = std::make_shared<VirtualDevice>();
  SetCurrentDisplay(device);
  HomeScreen home(*device, "Smartphone");
  // Makes thread creation fail, and with it Start. The text typed afterwards must not arrive,
  // which shows that the failed Start left no key listener behind; once the fault is reset, the
  // same object must start normally.
  threadFaults().threadCreate = true;
  EXPECT_FALSE(home.Start());
  ResetFaults();
  TypeText("lost");
  EXPECT_EQ(home.TypedText(), "");
  ASSERT_TRUE(home.Start());
  TypeText("ok");
  EXPECT_EQ(home.TypedText(), "ok");
  home.Stop();
  SetCurrentDisplay(nullptr);
}

TEST(HomeScreenStartTest, LongNameStopsShortOfTheClock) {
  VirtualDevice device;
  HomeScreen home(device, "A device name far too long for the status line");
  ASSERT_TRUE(home.Start());
  // Once the screen is stopped nothing else draws, so the pixels below can be read one by one
  // without the frame lock.
  home.Stop();
  const PixelRect status = home.StatusRect(), clock = home.ClockRect();
  int intruding = 0;
  for (int y = status.y; y < status.y + status.height; ++y) {
    // The search begins two columns left of the clock, so the name must also leave a small gap
    // before it.
    for (int x = clock.x - 2; x < status.width; ++x) {
      intruding += !clock.Contains(x, y) && device.GetPixel(x, y) == kStatusText;
    }
  }
  EXPECT_EQ(intruding, 0);
  // Some of the name must still show: leaving it out altogether would pass the check above.
  EXPECT_GT(
      CountColour(Snapshot(device), device.Width(), {0, 0, clock.x, status.height}, kStatusText),
      0);
}

// Any configured size works; screens of a sensible size get the usual
// layout, tiny ones must at least not draw out of bounds.
TEST(HomeScreenSizeTest, EverySizeLaysOutAndDrawsWithinTheScreen) {
  struct Size {
    int width, height;
    bool sensible;
  };
  for (const Size& size :
       {Size{240, 320, true}, Size{320, 240, true}, Size{480, 640, true}, Size{176, 220, true},
        Size{128, 128, true}, Size{40, 30, false}, Size{8, 8, false}, Size{1, 1, false}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    VirtualDevice device(size.width, size.height);
    HomeScreen home(device, "Smartphone");
    ASSERT_TRUE(home.Start());
    // Every seventh key, starting with the first, is Return: 29 Returns and 171 letters, which
    // mixes short lines with scrolling.
    for (int i = 0; i < 200; ++i) {
      device.KeyEvent({static_cast<uint8_t>(i % 7 ? 'A' + i % 26 : VK_RETURN), 0, 0});
    }
    device.PointerEvent({MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0});
    // This point is one past the last column and row, so the stroke runs off the corner of the
    // screen.
    device.PointerEvent({MOUSEEVENTF_ABSOLUTE, 0, 0, size.width, size.height});
    device.PointerEvent({MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_RIGHTDOWN, 0, 0, 1, 1});
    home.Stop();
    // A row holds at most its columns plus one Return: 3 rows of 16 columns can keep no more than
    // 51 characters.
    EXPECT_LE(static_cast<int>(home.TypedText().size()),
              home.TextRows() * (home.TextColumns() + 1));
    if (!size.sensible) continue;
    const PixelRect screen{0, 0, size.width, size.height};
    EXPECT_LE(home.StatusRect().height, size.height / 10);
    EXPECT_EQ(home.PadRect().y, size.height / 2);
    for (const PixelRect& rect : {home.StatusRect(), home.TextRect(), home.PadRect()}) {
      EXPECT_TRUE(Inside(rect, screen));
    }
    EXPECT_TRUE(Inside(home.ClockRect(), home.StatusRect()));
    EXPECT_TRUE(
        Inside(home.TextCellRect(home.TextRows() - 1, home.TextColumns() - 1), home.TextRect()));
    EXPECT_GE(home.TextColumns(), 16);
    EXPECT_GE(home.TextRows(), 3);
  }
}

// Two injecting threads and the clock draw at once while a third reads; the
// thread sanitizer checks the locking.
TEST_F(HomeScreenTest, TypingAndDrawingFromSeveralThreadsAtOnce) {
  // Must stay small enough to fit the text area, or the oldest lines would scroll away and the
  // final count would be wrong.
  constexpr int kKeys = 100;
  std::thread typist([&] {
    for (int i = 0; i < kKeys; ++i) {
      device->KeyEvent({'7', 0, 0});
      device->KeyEvent({'7', 0, KEYEVENTF_KEYUP});
    }
  });
  std::thread artist([&] {
    const PixelRect pad = home.PadRect();
    for (int i = 0; i < 200; ++i) {
      const int x = pad.x + i % pad.width, y = pad.y + (i * 7) % pad.height;
      device->PointerEvent({MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, 0, 0, x, y});
      // For x = 0 this is pad.width, one column beyond the pad's right edge, so some strokes also
      // need cutting.
      device->PointerEvent({MOUSEEVENTF_ABSOLUTE, 0, 0, pad.width - x, y});
      if (i % 50 == 0) {
        device->PointerEvent({MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_RIGHTDOWN, 0, 0, x, y});
      }
    }
  });
  // The values read are thrown away; what matters is that reading overlaps with the drawing.
  for (int i = 0; i < 50; ++i) {
    (void)home.TypedText();
    (void)Frame();
  }
  typist.join();
  artist.join();
  EXPECT_EQ(home.TypedText(), std::string(kKeys, '7'));
  const Pixels expected =
      ExpectedTextArea(home, Width(), Height(), Wrap(home.TypedText(), home.TextColumns()));
  EXPECT_EQ(Differences(Frame(), expected, Width(), home.TextRect()), 0);
}

// The device hands a copy of the listener to the injecting thread, so an
// event can still be on its way while the home screen goes; it must find
// nothing to draw with, not a destroyed screen. The window is narrow, so the
// screen comes and goes many times under a steady stream of events.
TEST(HomeScreenLifetimeTest, DestroyingWhileEventsArriveIsSafe) {
  constexpr int kLives = 200;
  VirtualDevice device;
  std::atomic<bool> done{false};
  // Counts rounds of one key and one pointer event, not single events.
  std::atomic<int> sent{0};
  std::thread injector([&] {
    for (int i = 0; !done; ++i) {
      device.KeyEvent({static_cast<uint8_t>('A' + i % 26), 0, 0});
      device.PointerEvent({MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, 0, 0, i % 240, 200});
      ++sent;
    }
  });
  // The number of yields is limited, so a slow injector cannot hang the test.
  const auto waitForEvents = [&](int count) {
    const int from = sent;
    for (int i = 0; i < 10'000 && sent < from + count; ++i) std::this_thread::yield();
  };
  for (int life = 0; life < kLives; ++life) {
    // Destroyed at the end of each round without a call to Stop, so the destructor has to cope
    // with a running clock and arriving events.
    auto home = std::make_unique<HomeScreen>(device, "Smartphone");
    ASSERT_TRUE(home->Start());
    waitForEvents(2);
  }
  // The last screen is gone by now, so events from here on must leave the picture as it is.
  const Pixels gone = Snapshot(device);
  const int after = sent;
  for (int i = 0; i < 10'000 && sent < after + 50; ++i) std::this_thread::sleep_for(1ms);
  done = true;
  injector.join();
  // Without this, an injector that had stalled would let the comparison below pass with nothing
  // tested.
  EXPECT_GE(sent, after + 50);
  EXPECT_EQ(
      Differences(gone, Snapshot(device), device.Width(), {0, 0, device.Width(), device.Height()}),
      0);
}

}  // namespace
}  // namespace hometest
