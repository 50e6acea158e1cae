#include "platform/display/VirtualDevice.h"

#include <algorithm>

#include "platform/input/Input.h"

namespace platform {

VirtualDevice::VirtualDevice(int width, int height)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0) {}

bool VirtualDevice::RawFrameBuffer(RawFrameBufferInfo& info) {
  info.wFormat = FORMAT_565;
  info.wBPP = 16;
  info.pFramePointer = pixels_.data();
  info.cxStride = 2;
  info.cyStride = 2 * width_;
  info.cxPixels = width_;
  info.cyPixels = height_;
  return true;
}

void VirtualDevice::SetPixel(int x, int y, uint16_t value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<size_t>(y) * width_ + x] = value;
}

uint16_t VirtualDevice::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<size_t>(y) * width_ + x];
}

void VirtualDevice::Fill(uint16_t value) { std::fill(pixels_.begin(), pixels_.end(), value); }

namespace {
// The generic modifier keys report either of their left and right keys, and
// an event for one of them acts on its left key.
uint8_t LeftKeyOf(uint8_t vk) {
  switch (vk) {
    case VK_SHIFT: return VK_LSHIFT;
    case VK_CONTROL: return VK_LCONTROL;
    case VK_MENU: return VK_LMENU;
    default: return vk;
  }
}
}  // namespace

void VirtualDevice::KeyEvent(const KeyEventRecord& event) {
  KeyListener listener;
  {
    std::lock_guard lock(inputMutex_);
    keyDown_[LeftKeyOf(event.vk)] = (event.flags & KEYEVENTF_KEYUP) == 0;
    keyEvents_.push_back(event);
    listener = onKey_;
  }
  if (listener) listener(event);
}

bool VirtualDevice::IsKeyDown(uint8_t vk) const {
  std::lock_guard lock(inputMutex_);
  switch (vk) {
    case VK_SHIFT: return keyDown_[VK_LSHIFT] || keyDown_[VK_RSHIFT];
    case VK_CONTROL: return keyDown_[VK_LCONTROL] || keyDown_[VK_RCONTROL];
    case VK_MENU: return keyDown_[VK_LMENU] || keyDown_[VK_RMENU];
    default: return keyDown_[vk];
  }
}

void VirtualDevice::PointerEvent(const PointerEventRecord& event) {
  PointerListener listener;
  {
    std::lock_guard lock(inputMutex_);
    pointerEvents_.push_back(event);
    listener = onPointer_;
  }
  if (listener) listener(event);
}

std::vector<KeyEventRecord> VirtualDevice::KeyEvents() const {
  std::lock_guard lock(inputMutex_);
  return keyEvents_;
}

std::vector<PointerEventRecord> VirtualDevice::PointerEvents() const {
  std::lock_guard lock(inputMutex_);
  return pointerEvents_;
}

void VirtualDevice::ClearEvents() {
  std::lock_guard lock(inputMutex_);
  keyEvents_.clear();
  pointerEvents_.clear();
}

void VirtualDevice::SetListeners(KeyListener onKey, PointerListener onPointer) {
  std::lock_guard lock(inputMutex_);
  onKey_ = std::move(onKey);
  onPointer_ = std::move(onPointer);
}

}  // namespace platform
