#include "capture/RawFrameBuffer.h"

#include <cstring>

#include "platform/display/Gdi.h"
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
  platform::HDC dc = platform::GetDC(nullptr);
  if (!dc) {
    DebugPrint(L"#FB Framebuffer handle not opened!\n");
    return false;
  }
  platform::RawFrameBufferInfo info{};
  bool ok = false;
  if (QueryRawFrameBuffer(dc, info) <= 0) {
    DebugPrint(L"#FB ExtEscape failed!\n");
  } else if (info.wFormat != platform::FORMAT_565) {
    DebugPrint(L"#FB Framebuffer format not supported!\n");
  } else {
    width = info.cxPixels;
    height = info.cyPixels;
    pixelStep = info.cxStride;
    rowStep = info.cyStride;
    bitsPerPixel = info.wBPP;
    frameMemory_ = static_cast<const uint8_t*>(info.pFramePointer);
    ok = width > 0 && height > 0 && frameMemory_ != nullptr;
    if (ok && (pixelStep != 2 || rowStep != 2 * width)) {
      packed_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    }
  }
  platform::ReleaseDC(nullptr, dc);
  return ok;
}

bool RawFrameBuffer::Refresh() {
  platform::HDC dc = platform::GetDC(nullptr);
  if (!dc) return false;
  platform::RawFrameBufferInfo scratch{};
  const bool ok = QueryRawFrameBuffer(dc, scratch) > 0;
  platform::ReleaseDC(nullptr, dc);
  if (!ok) return false;
  if (packed_.empty()) {
    live = frameMemory_;
    return true;
  }
  // Strided or rotated memory: gather each pixel into packed rows.
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = frameMemory_ + static_cast<ptrdiff_t>(y) * rowStep;
    for (int32_t x = 0; x < width; ++x) {
      std::memcpy(&packed_[static_cast<size_t>(y) * width + x],
                  row + static_cast<ptrdiff_t>(x) * pixelStep, sizeof(uint16_t));
    }
  }
  live = reinterpret_cast<const uint8_t*>(packed_.data());
  return true;
}

}  // namespace quillora
