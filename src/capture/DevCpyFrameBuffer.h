// Capture through GDI alone: each grab copies the screen into a 24-bit
// bottom-up bitmap of the source's own and converts it to 5-6-5.
#pragma once

#include <memory>

#include "capture/FrameBuffer.h"
#include "platform/display/Gdi.h"

namespace quillora {

class DevCpyFrameBuffer : public FrameBuffer {
 public:
  ~DevCpyFrameBuffer() override;
  bool Init(platform::HWND window) override;

 protected:
  bool Refresh() override;

 private:
  platform::ScreenDC screen;
  platform::RECT clipBox{};
  platform::HBITMAP bitmap = nullptr;
  platform::BITMAPINFO bitmapInfo{};
  platform::HDC memoryDC = nullptr;
  const uint8_t* bitmapPixels = nullptr;  // the bitmap's own memory
  size_t rowLength = 0;                   // bytes per bitmap row, a multiple of 4
  std::unique_ptr<uint16_t[]> work;       // the converted frame
};

}  // namespace quillora
