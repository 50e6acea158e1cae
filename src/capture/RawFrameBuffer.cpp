#include "capture/RawFrameBuffer.h"

#include <cstring>

#include "log/DebugLog.h"

namespace quillora {

namespace {
// Asks the driver for its frame memory; > 0 when it answered.
int QueryRawFrameBuffer(platform::HDC dc, platform::RawFrameBufferInfo& info) {
  return platform::ExtEscape(dc, platform::GETRAWFRAMEBUFFER, 0, nullptr, sizeof info,
                             reinterpret_cast<char*>(&info));
}
}  // namespace

bool RawFrameBuffer::Init(platform::HWND /*window*/) {
  DebugPrint(L"#FB -> Init Raw Framebuffer!\n");
  platform::ScreenDC dc(platform::GetDC(nullptr));
  if (!dc) {
    DebugPrint(L"#FB Framebuffer handle not opened!\n");
    return false;
  }
  platform::RawFrameBufferInfo info{};
  if (QueryRawFrameBuffer(dc.get(), info) <= 0) {
    DebugPrint(L"#FB ExtEscape failed!\n");
    return false;
  }
  if (info.wFormat != platform::FORMAT_565) {
    DebugPrint(L"#FB Framebuffer format not supported!\n");
    return false;
  }
  width = info.cxPixels;
  height = info.cyPixels;
  pixelStep = info.cxStride;
  rowStep = info.cyStride;
  bitsPerPixel = info.wBPP;
  frameMemory = static_cast<const uint8_t*>(info.pFramePointer);
  if (width <= 0 || height <= 0 || frameMemory == nullptr || !AllocateCopy()) return false;
  if (pixelStep != 2 || rowStep != 2 * width) {
    packed.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  }
  // Kept rather than released: it keeps the frame memory's device alive.
  screen = std::move(dc);
  return true;
}

// The escape is asked again on the context of Init, whose device owns the
// memory read here; a fresh context could name another device.
bool RawFrameBuffer::Refresh() {
  platform::RawFrameBufferInfo scratch{};
  if (QueryRawFrameBuffer(screen.get(), scratch) <= 0) return false;
  // A panned console shows another part of the same memory: follow its
  // frame pointer as long as the layout is the one Init found. Any other
  // answer is not read with Init's geometry, and the memory of Init stays.
  if (scratch.wFormat == platform::FORMAT_565 && scratch.wBPP == bitsPerPixel &&
      scratch.cxStride == pixelStep && scratch.cyStride == rowStep && scratch.cxPixels == width &&
      scratch.cyPixels == height && scratch.pFramePointer != nullptr) {
    frameMemory = static_cast<const uint8_t*>(scratch.pFramePointer);
  }
  frameLock = platform::FrameMemoryLock(screen.get());
  if (packed.empty()) {
    live = frameMemory;
    return true;
  }
  // Strided or rotated memory: gather each pixel into packed rows.
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = frameMemory + static_cast<ptrdiff_t>(y) * rowStep;
    for (int32_t x = 0; x < width; ++x) {
      std::memcpy(&packed[static_cast<size_t>(y) * width + x],
                  row + static_cast<ptrdiff_t>(x) * pixelStep, sizeof(uint16_t));
    }
  }
  frameLock.Unlock();
  live = reinterpret_cast<const uint8_t*>(packed.data());
  return true;
}

void RawFrameBuffer::EndRefresh() { frameLock.Unlock(); }

}  // namespace quillora
