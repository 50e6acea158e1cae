// Input for a device without a display server: one virtual keyboard and one
// absolute pointer made through the kernel's uinput, each created when it is
// first needed and destroyed with this object. Key state is kept here: a key
// is down between its press and its release.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/display/DisplayDevice.h"
#include "platform/input/ButtonState.h"
#include "platform/input/KeyState.h"
#include "platform/io/DeviceIo.h"

namespace platform {

inline constexpr const char* kUinputPath = "/dev/uinput";
inline constexpr const char* kUinputKeyboardName = "Quillora keyboard";
inline constexpr const char* kUinputPointerName = "Quillora pointer";

// The Linux key code (KEY_*) a virtual key is sent as; 0 when it has none.
// The generic Shift, Control and Alt keys are sent as their left keys.
uint16_t LinuxKeyCode(uint8_t vk);

class Uinput {
 public:
  // The pointer's axes run over a width x height screen.
  Uinput(std::shared_ptr<DeviceIo> io, int width, int height);
  ~Uinput();
  Uinput(const Uinput&) = delete;
  Uinput& operator=(const Uinput&) = delete;

  void KeyEvent(const KeyEventRecord& event);
  bool IsKeyDown(uint8_t vk) const;
  // x and y are screen pixels; they are held to the screen.
  void PointerEvent(const PointerEventRecord& event);

 private:
  // One uinput device; fd is -1 until it is made, and a failed attempt is not
  // repeated for every event.
  struct Node {
    int fd = -1;
    bool tried = false;
  };

  bool EnsureKeyboard();
  bool EnsurePointer();
  void CloseNode(Node& node);

  const std::shared_ptr<DeviceIo> io;
  const int width;
  const int height;

  mutable std::mutex mutex;
  Node keyboard;
  Node pointer;
  KeyState keyState;
  ButtonState buttons;
};

}  // namespace platform
