// Pointer events state each button's current state ("left down, right up");
// a real input device must only see changes. ButtonState keeps what the
// device was last told and passes on the differences, so an application never
// sees a release of a button that is up or a second press of one that is down.
#pragma once

#include <cstdint>

#include "platform/input/Input.h"

namespace platform {

enum class Button { kLeft, kRight };

class ButtonState {
 public:
  // Calls change(button, down) for each button whose state `flags` changes,
  // left before right.
  template <typename Change>
  void Apply(uint32_t flags, Change change) {
    Update(flags, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, Button::kLeft, left, change);
    Update(flags, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, Button::kRight, right, change);
  }
  bool IsDown(Button button) const { return button == Button::kLeft ? left : right; }

 private:
  template <typename Change>
  static void Update(uint32_t flags, uint32_t downFlag, uint32_t upFlag, Button button, bool& down,
                     Change& change) {
    // A press and a release in one event: the press is taken, as it comes first.
    const bool wanted = (flags & downFlag) ? true : (flags & upFlag) ? false : down;
    if (wanted == down) return;
    down = wanted;
    change(button, wanted);
  }

  bool left = false;
  bool right = false;
};

}  // namespace platform
