#include "platform/display/VirtualDevice.h"

#include <algorithm>

#include "platform/input/Input.h"

namespace platform {

VirtualDevice::VirtualDevice(int screenWidth, int screenHeight)
    : width(std::max(screenWidth, 1)),
      height(std::max(screenHeight, 1)),
      pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0) {}

bool VirtualDevice::RawFrameBuffer(RawFrameBufferInfo& info) {
  info.wFormat = FORMAT_565;
  info.wBPP = 16;
  info.pFramePointer = pixels.data();
  info.cxStride = 2;
  info.cyStride = 2 * width;
  info.cxPixels = width;
  info.cyPixels = height;
  return true;
}

bool VirtualDevice::LockSurface(ScreenMemory& memory) {
  frameMutex.lock();
  memory.pixels = reinterpret_cast<const uint8_t*>(pixels.data());
  memory.width = width;
  memory.height = height;
  memory.pixelStep = 2;
  memory.rowStep = 2 * width;
  memory.bitsPerPixel = 16;
  memory.redMask = 0xF800;
  memory.greenMask = 0x07E0;
  memory.blueMask = 0x001F;
  return true;
}

bool VirtualDevice::CopyScreen(int copyWidth, int copyHeight, uint8_t* bitmap, int rowLength) {
  copyWidth = std::min(copyWidth, width);
  copyHeight = std::min(copyHeight, height);
  std::lock_guard lock(frameMutex);
  for (int y = 0; y < copyHeight; ++y) {
    const uint16_t* from = pixels.data() + static_cast<size_t>(y) * width;
    // Bottom-up: the screen's top row is the bitmap's last.
    uint8_t* to = bitmap + static_cast<ptrdiff_t>(copyHeight - 1 - y) * rowLength;
    for (int x = 0; x < copyWidth; ++x) {
      const uint16_t p = from[x];
      const unsigned red = p >> 11, green = (p >> 5) & 0x3F, blue = p & 0x1F;
      to[3 * x] = static_cast<uint8_t>(blue << 3 | blue >> 2);
      to[3 * x + 1] = static_cast<uint8_t>(green << 2 | green >> 4);
      to[3 * x + 2] = static_cast<uint8_t>(red << 3 | red >> 2);
    }
  }
  return true;
}

void VirtualDevice::SetPixel(int x, int y, uint16_t value) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  {
    std::lock_guard lock(frameMutex);
    uint16_t& pixel = pixels[static_cast<size_t>(y) * width + x];
    if (pixel == value) return;
    pixel = value;
  }
  notices.Tell();
}

uint16_t VirtualDevice::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  std::lock_guard lock(frameMutex);
  return pixels[static_cast<size_t>(y) * width + x];
}

void VirtualDevice::Fill(uint16_t value) {
  {
    std::lock_guard lock(frameMutex);
    std::fill(pixels.begin(), pixels.end(), value);
  }
  notices.Tell();
}

void VirtualDevice::KeyEvent(const KeyEventRecord& event) {
  KeyListener listener;
  {
    std::lock_guard lock(inputMutex);
    keyState.Set(event.vk, (event.flags & KEYEVENTF_KEYUP) == 0);
    if (recording) keyEvents.push_back(event);
    listener = onKey;
  }
  if (listener) listener(event);
}

bool VirtualDevice::IsKeyDown(uint8_t vk) const {
  std::lock_guard lock(inputMutex);
  return keyState.IsDown(vk);
}

void VirtualDevice::PointerEvent(const PointerEventRecord& event) {
  PointerListener listener;
  {
    std::lock_guard lock(inputMutex);
    if (recording) pointerEvents.push_back(event);
    listener = onPointer;
  }
  if (listener) listener(event);
}

void VirtualDevice::SetRecording(bool on) {
  std::lock_guard lock(inputMutex);
  recording = on;
}

std::vector<KeyEventRecord> VirtualDevice::KeyEvents() const {
  std::lock_guard lock(inputMutex);
  return keyEvents;
}

std::vector<PointerEventRecord> VirtualDevice::PointerEvents() const {
  std::lock_guard lock(inputMutex);
  return pointerEvents;
}

void VirtualDevice::ClearEvents() {
  std::lock_guard lock(inputMutex);
  keyEvents.clear();
  pointerEvents.clear();
}

void VirtualDevice::SetListeners(KeyListener onKeyEvent, PointerListener onPointerEvent) {
  std::lock_guard lock(inputMutex);
  onKey = std::move(onKeyEvent);
  onPointer = std::move(onPointerEvent);
}

}  // namespace platform
