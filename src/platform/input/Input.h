// Input injection under the names the server uses. Every event goes to the
// current display device (DisplayDevice.h).
#pragma once

#include <cstdint>

#include "platform/input/VirtualKeys.h"

namespace platform {

inline constexpr uint32_t KEYEVENTF_KEYUP = 0x0002;
inline constexpr unsigned MAPVK_VK_TO_VSC = 0;

inline constexpr uint32_t MOUSEEVENTF_MOVE = 0x0001;
inline constexpr uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
inline constexpr uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
inline constexpr uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
inline constexpr uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
inline constexpr uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;

// Absolute pointer coordinates run from 0 to this over the screen.
inline constexpr uint32_t kAbsoluteRange = 65535;

void keybd_event(uint8_t vk, uint8_t scan, uint32_t flags, uintptr_t extraInfo);

// Map type 0 (MAPVK_VK_TO_VSC): the scan code of a virtual key, 0 when it has none.
unsigned MapVirtualKeyW(unsigned code, unsigned mapType);

// The most significant bit is set while the key is down on the device.
int16_t GetAsyncKeyState(int vk);

// With MOUSEEVENTF_ABSOLUTE, dx and dy are absolute coordinates; they are
// mapped back to the device pixel they were scaled from (AbsoluteToPixel).
void mouse_event(uint32_t flags, uint32_t dx, uint32_t dy, uint32_t data, uintptr_t extraInfo);

// The device pixel of an absolute coordinate on an axis of `size` pixels.
// Viewers' points arrive scaled as x * (65535 / size) with the quotient cut,
// so dividing by the same factor with rounding gives back the very pixel.
int AbsoluteToPixel(uint32_t absolute, int size);

}  // namespace platform
