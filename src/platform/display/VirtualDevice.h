// The embedded default device: a handheld screen of its own, 16-bit 5-6-5,
// packed rows, with its own key state and pointer. Tests build it bare and set
// its pixels themselves; the program adds the home screen, which draws on it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "platform/display/ChangeNotices.h"
#include "platform/display/DisplayDevice.h"
#include "platform/input/KeyState.h"

namespace platform {

inline constexpr int kVirtualDefaultWidth = 240;
inline constexpr int kVirtualDefaultHeight = 320;

class VirtualDevice : public DisplayDevice {
 public:
  VirtualDevice(int screenWidth = kVirtualDefaultWidth, int screenHeight = kVirtualDefaultHeight);

  int Width() const override { return width; }
  int Height() const override { return height; }
  bool RawFrameBuffer(RawFrameBufferInfo& info) override;
  void LockFrame() override { frameMutex.lock(); }
  void UnlockFrame() override { frameMutex.unlock(); }

  // The primary surface is the frame memory itself, under the frame lock
  // from LockSurface to UnlockSurface.
  bool HasSurface() const override { return true; }
  bool LockSurface(ScreenMemory& memory) override;
  void UnlockSurface() override { frameMutex.unlock(); }
  // Each 5-6-5 channel widened to 8 bits by repeating its top bits, so that
  // taking the top bits again gives back the same pixel.
  bool CopyScreen(int copyWidth, int copyHeight, uint8_t* bitmap, int rowLength) override;

  // SetPixel (when the pixel takes a new value) and Fill tell every watch,
  // on the drawing thread. Drawing straight into Pixels() tells none until
  // the drawer calls TellWatches; the screen stays the truth for whoever
  // looks in any case.
  std::unique_ptr<ChangeWatch> WatchChanges(ChangeNotice notice) override {
    return notices.Add(std::move(notice));
  }
  void TellWatches() { notices.Tell(); }
  // The watches alive, for tests.
  size_t Watches() const { return notices.Count(); }

  void KeyEvent(const KeyEventRecord& event) override;
  bool IsKeyDown(uint8_t vk) const override;
  void PointerEvent(const PointerEventRecord& event) override;

  // The frame memory, width x height pixels, top row first. The raw escape
  // hands the same memory to capture, as a display driver does, and capture
  // reads it under FrameLock(). SetPixel, GetPixel and Fill take the lock
  // themselves; a drawer that must not be seen half done (a glyph, a whole
  // screen) holds it across its drawing, and so does anyone who touches
  // Pixels() while viewers are served. The lock is recursive for that reason.
  std::span<uint16_t> Pixels() { return pixels; }
  std::span<const uint16_t> Pixels() const { return pixels; }
  std::recursive_mutex& FrameLock() const { return frameMutex; }
  void SetPixel(int x, int y, uint16_t value);
  uint16_t GetPixel(int x, int y) const;
  void Fill(uint16_t value);

  // Recording of the events received, for tests: off until a test turns it
  // on, so a device that serves viewers for days keeps no history.
  void SetRecording(bool on);
  // The events received while recording was on, in order.
  std::vector<KeyEventRecord> KeyEvents() const;
  std::vector<PointerEventRecord> PointerEvents() const;
  void ClearEvents();

  // Called on the injecting thread after each event has updated the state.
  using KeyListener = std::function<void(const KeyEventRecord&)>;
  using PointerListener = std::function<void(const PointerEventRecord&)>;
  void SetListeners(KeyListener onKey, PointerListener onPointer);

 private:
  const int width;
  const int height;
  std::vector<uint16_t> pixels;
  mutable std::recursive_mutex frameMutex;
  ChangeNotices notices;

  mutable std::mutex inputMutex;
  KeyState keyState;
  bool recording = false;
  std::vector<KeyEventRecord> keyEvents;
  std::vector<PointerEventRecord> pointerEvents;
  KeyListener onKey;
  PointerListener onPointer;
};

}  // namespace platform
