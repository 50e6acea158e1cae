#include "platform/input/Uinput.h"

#include <fcntl.h>
#include <linux/uinput.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/input/Input.h"

namespace platform {

namespace {

struct KeyCode {
  uint8_t vk;
  uint16_t key;
};

// The virtual keys the key tables of the server send, on the keys of a PC
// keyboard. Keys without a PC key (Clear, Select, Execute, Help) and the
// launch keys are left out: a dead accent arriving as "Launch Mail" must not
// open a mail program.
constexpr KeyCode kKeyCodes[] = {
    {0x08, KEY_BACKSPACE}, {0x09, KEY_TAB}, {0x0D, KEY_ENTER}, {0x13, KEY_PAUSE},
    {0x1B, KEY_ESC}, {0x20, KEY_SPACE}, {0x21, KEY_PAGEUP}, {0x22, KEY_PAGEDOWN},
    {0x23, KEY_END}, {0x24, KEY_HOME}, {0x25, KEY_LEFT}, {0x26, KEY_UP},
    {0x27, KEY_RIGHT}, {0x28, KEY_DOWN}, {0x2C, KEY_SYSRQ}, {0x2D, KEY_INSERT},
    {0x2E, KEY_DELETE},
    // Digits 0 to 9.
    {0x30, KEY_0}, {0x31, KEY_1}, {0x32, KEY_2}, {0x33, KEY_3}, {0x34, KEY_4},
    {0x35, KEY_5}, {0x36, KEY_6}, {0x37, KEY_7}, {0x38, KEY_8}, {0x39, KEY_9},
    // Letters A to Z.
    {0x41, KEY_A}, {0x42, KEY_B}, {0x43, KEY_C}, {0x44, KEY_D}, {0x45, KEY_E},
    {0x46, KEY_F}, {0x47, KEY_G}, {0x48, KEY_H}, {0x49, KEY_I}, {0x4A, KEY_J},
    {0x4B, KEY_K}, {0x4C, KEY_L}, {0x4D, KEY_M}, {0x4E, KEY_N}, {0x4F, KEY_O},
    {0x50, KEY_P}, {0x51, KEY_Q}, {0x52, KEY_R}, {0x53, KEY_S}, {0x54, KEY_T},
    {0x55, KEY_U}, {0x56, KEY_V}, {0x57, KEY_W}, {0x58, KEY_X}, {0x59, KEY_Y},
    {0x5A, KEY_Z},
    // Numpad 0 to 9 and its operators.
    {0x60, KEY_KP0}, {0x61, KEY_KP1}, {0x62, KEY_KP2}, {0x63, KEY_KP3}, {0x64, KEY_KP4},
    {0x65, KEY_KP5}, {0x66, KEY_KP6}, {0x67, KEY_KP7}, {0x68, KEY_KP8}, {0x69, KEY_KP9},
    {0x6A, KEY_KPASTERISK}, {0x6B, KEY_KPPLUS}, {0x6D, KEY_KPMINUS}, {0x6E, KEY_KPDOT},
    {0x6F, KEY_KPSLASH},
    // F1 to F24: F11 and F12 sit apart from F1 to F10.
    {0x70, KEY_F1}, {0x71, KEY_F2}, {0x72, KEY_F3}, {0x73, KEY_F4}, {0x74, KEY_F5},
    {0x75, KEY_F6}, {0x76, KEY_F7}, {0x77, KEY_F8}, {0x78, KEY_F9}, {0x79, KEY_F10},
    {0x7A, KEY_F11}, {0x7B, KEY_F12}, {0x7C, KEY_F13}, {0x7D, KEY_F14}, {0x7E, KEY_F15},
    {0x7F, KEY_F16}, {0x80, KEY_F17}, {0x81, KEY_F18}, {0x82, KEY_F19}, {0x83, KEY_F20},
    {0x84, KEY_F21}, {0x85, KEY_F22}, {0x86, KEY_F23}, {0x87, KEY_F24},
    // Left and right Shift, Control and Alt.
    {VK_LSHIFT, KEY_LEFTSHIFT}, {VK_RSHIFT, KEY_RIGHTSHIFT}, {VK_LCONTROL, KEY_LEFTCTRL},
    {VK_RCONTROL, KEY_RIGHTCTRL}, {VK_LMENU, KEY_LEFTALT}, {VK_RMENU, KEY_RIGHTALT},
    // US punctuation keys.
    {0xBA, KEY_SEMICOLON}, {0xBB, KEY_EQUAL}, {0xBC, KEY_COMMA}, {0xBD, KEY_MINUS},
    {0xBE, KEY_DOT}, {0xBF, KEY_SLASH}, {0xC0, KEY_GRAVE}, {0xDB, KEY_LEFTBRACE},
    {0xDC, KEY_BACKSLASH}, {0xDD, KEY_RIGHTBRACE}, {0xDE, KEY_APOSTROPHE},
};

constexpr std::array<uint16_t, 256> BuildKeyTable() {
  std::array<uint16_t, 256> table{};
  for (const KeyCode& entry : kKeyCodes) table[entry.vk] = entry.key;
  return table;
}

constexpr std::array<uint16_t, 256> kKeyTable = BuildKeyTable();

input_event Event(uint16_t type, uint16_t code, int32_t value) {
  input_event event{};  // the kernel stamps the time
  event.type = type;
  event.code = code;
  event.value = value;
  return event;
}

input_event Report() { return Event(EV_SYN, SYN_REPORT, 0); }

// One write per batch: uinput takes whole events, and a batch written at once
// never interleaves with another thread's.
void Emit(DeviceIo& io, int fd, const std::vector<input_event>& events) {
  if (fd < 0 || events.empty()) return;
  (void)io.Write(fd, events.data(), events.size() * sizeof(input_event));
}

bool SetBit(DeviceIo& io, int fd, unsigned long request, int bit) {
  return io.Ioctl(fd, request, static_cast<uintptr_t>(bit)) == 0;
}

bool Setup(DeviceIo& io, int fd, const char* name) {
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.version = 1;
  std::strncpy(setup.name, name, UINPUT_MAX_NAME_SIZE - 1);
  return io.Ioctl(fd, UI_DEV_SETUP, IoctlAddress(&setup)) == 0;
}

bool SetupAxis(DeviceIo& io, int fd, uint16_t axis, int size) {
  uinput_abs_setup setup{};
  setup.code = axis;
  setup.absinfo.minimum = 0;
  setup.absinfo.maximum = std::max(size - 1, 0);
  return io.Ioctl(fd, UI_ABS_SETUP, IoctlAddress(&setup)) == 0;
}

}  // namespace

uint16_t LinuxKeyCode(uint8_t vk) { return kKeyTable[LeftKeyOf(vk)]; }

Uinput::Uinput(std::shared_ptr<DeviceIo> deviceIo, int screenWidth, int screenHeight)
    : io(std::move(deviceIo)), width(std::max(screenWidth, 1)), height(std::max(screenHeight, 1)) {}

Uinput::~Uinput() {
  CloseNode(keyboard);
  CloseNode(pointer);
}

void Uinput::CloseNode(Node& node) {
  if (node.fd < 0) return;
  (void)io->Ioctl(node.fd, UI_DEV_DESTROY, 0);
  (void)io->Close(node.fd);
  node.fd = -1;
}

bool Uinput::EnsureKeyboard() {
  if (keyboard.tried) return keyboard.fd >= 0;
  keyboard.tried = true;
  const int fd = io->Open(kUinputPath, O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = SetBit(*io, fd, UI_SET_EVBIT, EV_KEY);
  // Announce exactly the keys of the table, each once.
  std::array<bool, KEY_CNT> announced{};
  for (const KeyCode& entry : kKeyCodes) {
    if (!ok || announced[entry.key]) continue;
    announced[entry.key] = true;
    ok = SetBit(*io, fd, UI_SET_KEYBIT, entry.key);
  }
  ok = ok && Setup(*io, fd, kUinputKeyboardName) && io->Ioctl(fd, UI_DEV_CREATE, 0) == 0;
  if (!ok) {
    (void)io->Close(fd);
    return false;
  }
  keyboard.fd = fd;
  return true;
}

bool Uinput::EnsurePointer() {
  if (pointer.tried) return pointer.fd >= 0;
  pointer.tried = true;
  const int fd = io->Open(kUinputPath, O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;
  // Absolute axes with mouse buttons and no touch: an absolute mouse, as a
  // virtual machine's tablet is, rather than a touch screen.
  const bool ok = SetBit(*io, fd, UI_SET_EVBIT, EV_KEY) &&
                  SetBit(*io, fd, UI_SET_KEYBIT, BTN_LEFT) &&
                  SetBit(*io, fd, UI_SET_KEYBIT, BTN_RIGHT) &&
                  SetBit(*io, fd, UI_SET_EVBIT, EV_ABS) &&
                  SetBit(*io, fd, UI_SET_ABSBIT, ABS_X) && SetBit(*io, fd, UI_SET_ABSBIT, ABS_Y) &&
                  Setup(*io, fd, kUinputPointerName) && SetupAxis(*io, fd, ABS_X, width) &&
                  SetupAxis(*io, fd, ABS_Y, height) && io->Ioctl(fd, UI_DEV_CREATE, 0) == 0;
  if (!ok) {
    (void)io->Close(fd);
    return false;
  }
  pointer.fd = fd;
  return true;
}

void Uinput::KeyEvent(const KeyEventRecord& event) {
  const uint8_t vk = LeftKeyOf(event.vk);
  const bool down = (event.flags & KEYEVENTF_KEYUP) == 0;
  std::lock_guard lock(mutex);
  // Only changes go out: the server states modifiers ("Control up") whether
  // or not they changed, and a release of a key that is up means nothing.
  if (!keyState.Set(vk, down)) return;
  const uint16_t key = kKeyTable[vk];
  if (key == 0 || !EnsureKeyboard()) return;
  Emit(*io, keyboard.fd, {Event(EV_KEY, key, down ? 1 : 0), Report()});
}

bool Uinput::IsKeyDown(uint8_t vk) const {
  std::lock_guard lock(mutex);
  return keyState.IsDown(vk);
}

void Uinput::PointerEvent(const PointerEventRecord& event) {
  std::lock_guard lock(mutex);
  if (!EnsurePointer()) return;
  std::vector<input_event> events;
  if (event.flags & MOUSEEVENTF_ABSOLUTE) {
    events.push_back(Event(EV_ABS, ABS_X, std::clamp(event.x, 0, width - 1)));
    events.push_back(Event(EV_ABS, ABS_Y, std::clamp(event.y, 0, height - 1)));
    // The move is a report of its own, so that a press in the same event
    // lands where the pointer now is, whatever order a reader of the device
    // takes the events of one report in.
    events.push_back(Report());
  }
  bool changed = false;
  buttons.Apply(event.flags, [&](Button button, bool down) {
    events.push_back(Event(EV_KEY, button == Button::kLeft ? BTN_LEFT : BTN_RIGHT, down ? 1 : 0));
    changed = true;
  });
  if (changed) events.push_back(Report());
  Emit(*io, pointer.fd, events);
}

}  // namespace platform
