#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "HomeTestSupport.h"
#include "platform/input/Input.h"

namespace hometest {
namespace {

using namespace platform;

struct Point {
  int x, y;
};

std::string Name(Point a, Point b) {
  return std::to_string(a.x) + "," + std::to_string(a.y) + " to " + std::to_string(b.x) + "," +
         std::to_string(b.y);
}

class HomePadTest : public HomeScreenTest {
 protected:
  uint16_t At(const Pixels& frame, int x, int y) const {
    return frame[static_cast<size_t>(y) * Width() + x];
  }
  int InkOnPad(const Pixels& frame) const {
    return CountColour(frame, Width(), home.PadRect(), kInk);
  }
  Point PadPoint(int dx, int dy) const { return {home.PadRect().x + dx, home.PadRect().y + dy}; }
  void Stroke(Point from, Point to) {
    LeftDown(from.x, from.y);
    Move(to.x, to.y);
    LeftUp(to.x, to.y);
  }
};

// Each segment, drawn with the events a viewer's drag makes, must come out
// unbroken along its longer axis, near the ideal line, and on the pad only.
TEST_F(HomePadTest, StrokeInksAnUnbrokenLineAlongItsPath) {
  const std::vector<std::pair<Point, Point>> segments{
      {PadPoint(20, 40), PadPoint(200, 40)},    // left to right
      {PadPoint(200, 40), PadPoint(20, 40)},    // right to left
      {PadPoint(120, 10), PadPoint(120, 150)},  // down
      {PadPoint(30, 150), PadPoint(200, 20)},   // shallow, up and right
      {PadPoint(180, 10), PadPoint(150, 150)},  // steep, down and left
      {PadPoint(10, 10), PadPoint(150, 150)},   // diagonal
  };
  for (const auto& [a, b] : segments) {
    SCOPED_TRACE(Name(a, b));
    RightDown(0, Height() - 1);  // a clean pad
    Pointer(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_RIGHTUP, 0, Height() - 1);
    const Pixels before = Frame();
    Stroke(a, b);
    const Pixels after = Frame();

    EXPECT_EQ(At(after, a.x, a.y), kInk);
    EXPECT_EQ(At(after, b.x, b.y), kInk);
    const bool alongX = std::abs(b.x - a.x) >= std::abs(b.y - a.y);
    const int from = alongX ? std::min(a.x, b.x) : std::min(a.y, b.y);
    const int to = alongX ? std::max(a.x, b.x) : std::max(a.y, b.y);
    int gaps = 0, strays = 0;
    for (int i = from; i <= to; ++i) {
      bool inked = false;
      for (int j = 0; j < (alongX ? Height() : Width()); ++j) {
        inked |= (alongX ? At(after, i, j) : At(after, j, i)) == kInk;
      }
      gaps += !inked;
    }
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    for (int y = 0; y < Height(); ++y) {
      for (int x = 0; x < Width(); ++x) {
        if (At(after, x, y) != kInk) continue;
        // Distance from the line through a and b; the brush is 2 px.
        const double off = std::abs((b.x - a.x) * (a.y - y) - (a.x - x) * (b.y - a.y)) / length;
        strays += off > 2.0;
      }
    }
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(strays, 0);
    EXPECT_EQ(DifferencesOutside(before, after, Width(), Height(), home.PadRect()) -
                  Differences(before, after, Width(), home.ClockRect()),
              0);
  }
}

TEST_F(HomePadTest, MovingWithoutTheLeftButtonDrawsNothing) {
  Move(20, Height() - 20);
  Move(200, Height() - 60);
  LeftDown(100, Height() - 30);
  LeftUp(100, Height() - 30);
  const int dot = InkOnPad(Frame());
  EXPECT_GT(dot, 0);  // a tap leaves a dot
  EXPECT_LE(dot, 4);
  Move(30, Height() - 100);
  Move(220, Height() - 10);
  EXPECT_EQ(InkOnPad(Frame()), dot);
}

// Button events may come at a new point: the release, or the left-down the
// server repeats when another button (the middle one, a wheel step) changes
// while the left is held. The pen was down all the way there.
TEST_F(HomePadTest, ButtonEventsAtANewPointCarryTheStrokeThere) {
  const Point a = PadPoint(30, 50), b = PadPoint(90, 50), c = PadPoint(150, 50);
  LeftDown(a.x, a.y);
  LeftDown(b.x, b.y);
  LeftUp(c.x, c.y);
  const Pixels frame = Frame();
  for (int x = a.x; x <= c.x; ++x) EXPECT_EQ(At(frame, x, a.y), kInk) << "x " << x;
}

TEST_F(HomePadTest, RightButtonClearsThePad) {
  const Pixels clean = Frame();
  Stroke(PadPoint(10, 10), PadPoint(200, 120));
  Stroke(PadPoint(10, 120), PadPoint(200, 10));
  ASSERT_GT(InkOnPad(Frame()), 0);
  RightDown(50, 50);  // anywhere on the screen
  Pixels frame = Frame();
  EXPECT_EQ(InkOnPad(frame), 0);
  EXPECT_EQ(Differences(clean, frame, Width(), home.PadRect()), 0);

  // Pressed while drawing, it clears and the stroke goes on from there.
  const Point a = PadPoint(20, 60), b = PadPoint(60, 60), c = PadPoint(100, 60);
  LeftDown(a.x, a.y);
  Move(b.x, b.y);
  Pointer(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, b.x, b.y);
  Pointer(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_RIGHTDOWN, b.x, b.y);
  Move(c.x, c.y);
  frame = Frame();
  EXPECT_NE(At(frame, a.x, a.y), kInk);
  EXPECT_EQ(At(frame, (b.x + c.x) / 2, b.y), kInk);
}

// Pointer points are not bounded: a stroke that runs off the pad, however
// far, inks the pad up to its edge and nothing else.
TEST_F(HomePadTest, StrokeOffThePadIsCutAtItsEdge) {
  const PixelRect pad = home.PadRect();
  const Point start = PadPoint(50, 60);
  struct Case {
    Point to;
    Point edge;  // where the line leaves the pad
  };
  const std::vector<Case> cases{
      {{start.x, 10}, {start.x, pad.y}},  // up into the status line
      {{1'000'000'000, start.y}, {pad.x + pad.width - 1, start.y}},
      {{-1'000'000'000, start.y}, {pad.x, start.y}},
      {{start.x, INT_MAX}, {start.x, pad.y + pad.height - 1}},
      {{INT_MIN, INT_MIN}, {-1, -1}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(Name(start, test.to));
    RightDown(0, 0);
    const Pixels before = Frame();
    // Straight into the device: the server could not scale these points.
    device->PointerEvent({MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, 0, 0, start.x, start.y});
    device->PointerEvent({MOUSEEVENTF_ABSOLUTE, 0, 0, test.to.x, test.to.y});
    device->PointerEvent({MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP, 0, 0, test.to.x, test.to.y});
    const Pixels after = Frame();
    EXPECT_EQ(At(after, start.x, start.y), kInk);
    if (test.edge.x >= 0) {
      EXPECT_EQ(At(after, test.edge.x, test.edge.y), kInk);
    }
    EXPECT_EQ(DifferencesOutside(before, after, Width(), Height(), pad) -
                  Differences(before, after, Width(), home.ClockRect()),
              0);
  }
}

}  // namespace
}  // namespace hometest
