#include "input/Pointer.h"

#include "platform/input/Input.h"

namespace quillora {

namespace {

using platform::MOUSEEVENTF_ABSOLUTE;
using platform::MOUSEEVENTF_LEFTDOWN;
using platform::MOUSEEVENTF_LEFTUP;
using platform::MOUSEEVENTF_RIGHTDOWN;
using platform::MOUSEEVENTF_RIGHTUP;

// The factor is cut to an integer before multiplying, so the far edge falls a
// little short of 65535 (239 * 273 = 65247 on a 240-wide screen). The layer
// divides by the same factor, which lands on the viewer's pixel again.
// Coordinates beyond the screen are not clamped: 65535 * 65535 still fits.
uint32_t Scale(uint16_t coordinate, int size) {
  return coordinate * (platform::kAbsoluteRange / static_cast<uint32_t>(size));
}

void Send(uint32_t flags, uint32_t x, uint32_t y) { platform::mouse_event(flags, x, y, 0, 0); }

// Both events state a button's current state, changed or not. The second
// repeats left-up when the left button is up.
void SendButtons(uint8_t mask, uint32_t x, uint32_t y) {
  const bool left = (mask & kButtonLeft) != 0;
  const bool right = (mask & kButtonRight) != 0;
  const uint32_t leftFlag = left ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  const uint32_t rightFlag = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
  Send(MOUSEEVENTF_ABSOLUTE | leftFlag, x, y);
  Send(MOUSEEVENTF_ABSOLUTE | rightFlag | (left ? 0 : MOUSEEVENTF_LEFTUP), x, y);
}

}  // namespace

void InjectPointerEvent(uint8_t mask, uint16_t x, uint16_t y, int width, int height,
                        uint8_t& lastMask) {
  // Without a screen size there is no factor, and a click at a made-up
  // position is worse than none.
  if (width <= 0 || height <= 0) return;
  const uint32_t scaledX = Scale(x, width);
  const uint32_t scaledY = Scale(y, height);
  if (mask == lastMask) {
    Send(MOUSEEVENTF_ABSOLUTE, scaledX, scaledY);
    return;
  }
  SendButtons(mask, scaledX, scaledY);
  lastMask = mask;
}

}  // namespace quillora
