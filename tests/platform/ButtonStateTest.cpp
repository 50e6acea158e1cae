#include "platform/input/ButtonState.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

struct Change {
  Button button;
  bool down;
  bool operator==(const Change&) const = default;
};

TEST(ButtonState, PassesOnOnlyRealChanges) {
  struct Step {
    uint32_t flags;
    std::vector<Change> expected;
  };
  const Step steps[] = {
      // Nothing is down yet: a stated "up" is no change.
      {MOUSEEVENTF_RIGHTUP, {}},
      {MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_RIGHTUP, {{Button::kLeft, true}}},
      {MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_RIGHTUP, {}},
      {MOUSEEVENTF_MOVE, {}},
      {MOUSEEVENTF_LEFTUP | MOUSEEVENTF_RIGHTDOWN, {{Button::kLeft, false}, {Button::kRight, true}}},
      {MOUSEEVENTF_LEFTUP | MOUSEEVENTF_RIGHTUP, {{Button::kRight, false}}},
      {MOUSEEVENTF_LEFTUP | MOUSEEVENTF_RIGHTUP, {}},
  };
  ButtonState state;
  for (const Step& step : steps) {
    std::vector<Change> seen;
    state.Apply(step.flags, [&](Button b, bool down) { seen.push_back({b, down}); });
    EXPECT_EQ(seen, step.expected) << "flags 0x" << std::hex << step.flags;
  }
  EXPECT_FALSE(state.IsDown(Button::kLeft));
  EXPECT_FALSE(state.IsDown(Button::kRight));
}

}  // namespace
}  // namespace platform
