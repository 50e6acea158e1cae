// Input injection under the names the server uses. Every event goes to the
// current display device (DisplayDevice.h).
#pragma once

#include <cstdint>

namespace platform {

// Virtual-key codes the layer itself needs.
inline constexpr uint8_t VK_BACK = 0x08;
inline constexpr uint8_t VK_RETURN = 0x0D;
inline constexpr uint8_t VK_SHIFT = 0x10;
inline constexpr uint8_t VK_CONTROL = 0x11;
inline constexpr uint8_t VK_MENU = 0x12;
inline constexpr uint8_t VK_CAPITAL = 0x14;
inline constexpr uint8_t VK_LSHIFT = 0xA0;
inline constexpr uint8_t VK_RSHIFT = 0xA1;
inline constexpr uint8_t VK_LCONTROL = 0xA2;
inline constexpr uint8_t VK_RCONTROL = 0xA3;
inline constexpr uint8_t VK_LMENU = 0xA4;
inline constexpr uint8_t VK_RMENU = 0xA5;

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
