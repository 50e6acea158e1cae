// The embedded default device: a handheld screen of its own, 16-bit 5-6-5,
// packed rows, with its own key state and pointer. Tests build it bare and set
// its pixels themselves; the program adds the home screen, which draws on it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "platform/display/DisplayDevice.h"

namespace platform {

inline constexpr int kVirtualDefaultWidth = 240;
inline constexpr int kVirtualDefaultHeight = 320;

class VirtualDevice : public DisplayDevice {
 public:
  VirtualDevice(int width = kVirtualDefaultWidth, int height = kVirtualDefaultHeight);

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool RawFrameBuffer(RawFrameBufferInfo& info) override;

  void KeyEvent(const KeyEventRecord& event) override;
  bool IsKeyDown(uint8_t vk) const override;
  void PointerEvent(const PointerEventRecord& event) override;

  // The frame memory, width x height pixels, top row first. Writers that run
  // while viewers are served hold FrameLock() so that their own drawing is
  // not torn; the raw escape hands the same memory to capture, as a display
  // driver does.
  std::span<uint16_t> Pixels() { return pixels_; }
  std::span<const uint16_t> Pixels() const { return pixels_; }
  std::mutex& FrameLock() { return frameMutex_; }
  void SetPixel(int x, int y, uint16_t value);
  uint16_t GetPixel(int x, int y) const;
  void Fill(uint16_t value);

  // Every event received, in order.
  std::vector<KeyEventRecord> KeyEvents() const;
  std::vector<PointerEventRecord> PointerEvents() const;
  void ClearEvents();

  // Called on the injecting thread after each event has updated the state.
  using KeyListener = std::function<void(const KeyEventRecord&)>;
  using PointerListener = std::function<void(const PointerEventRecord&)>;
  void SetListeners(KeyListener onKey, PointerListener onPointer);

 private:
  const int width_;
  const int height_;
  std::vector<uint16_t> pixels_;
  std::mutex frameMutex_;

  mutable std::mutex inputMutex_;
  std::array<bool, 256> keyDown_{};
  std::vector<KeyEventRecord> keyEvents_;
  std::vector<PointerEventRecord> pointerEvents_;
  KeyListener onKey_;
  PointerListener onPointer_;
};

}  // namespace platform
