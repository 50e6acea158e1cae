// Viewer pointer events turned into absolute pointer events of the device.
// Only the left and right buttons reach the device.
#pragma once

#include <cstdint>

namespace quillora {

// RFB button-mask bits; bits 3 to 7 are further buttons and wheel steps.
inline constexpr uint8_t kButtonLeft = 0x01;
inline constexpr uint8_t kButtonMiddle = 0x02;
inline constexpr uint8_t kButtonRight = 0x04;

// Scales (x, y) from a width x height screen to the absolute range 0 to 65535
// and injects the move, or, when the mask differs from lastMask, the state of
// both buttons; lastMask then takes the new mask. A screen with no size
// injects nothing and leaves lastMask alone.
void InjectPointerEvent(uint8_t mask, uint16_t x, uint16_t y, int width, int height,
                        uint8_t& lastMask);

}  // namespace quillora
