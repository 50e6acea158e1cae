#include "capture/DevCpyFrameBuffer.h"

#include <new>

#include "capture/PixelConvert.h"
#include "log/DebugLog.h"

namespace quillora {

namespace {
constexpr int32_t kPixelsPerMeter = 3780;  // 96 dots per inch
}  // namespace

// The memory context goes first: a bitmap still selected into one cannot be
// given back. Its pixel memory goes with it.
DevCpyFrameBuffer::~DevCpyFrameBuffer() {
  if (memoryDC != nullptr) platform::DeleteDC(memoryDC);
  if (bitmap != nullptr) platform::DeleteObject(bitmap);
}

bool DevCpyFrameBuffer::Init(platform::HWND /*window*/) {
  screen.reset(platform::GetDC(nullptr));
  if (!screen) {
    DebugPrint(L"#FB Could not getDC");
    return false;
  }
  if (platform::GetClipBox(screen.get(), &clipBox) == platform::ERROR) {
    DebugPrint(L"#FB Could not get clip box");
    return false;
  }

  // Capture always starts at the screen's top-left corner.
  const int32_t right = clipBox.right;
  const int32_t bottom = clipBox.bottom;
  rowLength = right > 0 ? (static_cast<size_t>(right) * 24 + 31) / 32 * 4 : 0;
  platform::BITMAPINFOHEADER& header = bitmapInfo.bmiHeader;
  header.biSize = sizeof(platform::BITMAPINFOHEADER);
  header.biWidth = right;
  header.biHeight = bottom;  // positive: bottom row first
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = platform::BI_RGB;
  header.biSizeImage =
      static_cast<uint32_t>(rowLength * static_cast<size_t>(bottom > 0 ? bottom : 0));
  header.biXPelsPerMeter = kPixelsPerMeter;
  header.biYPelsPerMeter = kPixelsPerMeter;
  header.biClrUsed = 0;
  header.biClrImportant = 0;
  bitmapInfo.bmiColors[0] = platform::RGBQUAD{};
  void* pixels = nullptr;
  bitmap = platform::CreateDIBSection(screen.get(), &bitmapInfo, platform::DIB_RGB_COLORS,
                                      &pixels, nullptr, 0);
  if (bitmap == nullptr) {
    DebugPrint(L"#FB Error creating bitmap!");
    return false;
  }
  bitmapPixels = static_cast<const uint8_t*>(pixels);

  memoryDC = platform::CreateCompatibleDC(nullptr);
  if (memoryDC == nullptr) return false;
  platform::SelectObject(memoryDC, bitmap);

  width = right;
  height = bottom;
  pixelStep = 2;
  bitsPerPixel = 16;
  work.reset(new (std::nothrow) uint16_t[static_cast<size_t>(width) * static_cast<size_t>(height)]);
  return work != nullptr && AllocateCopy();
}

// A copy that could not be made (the display has gone) is a failed refresh:
// the grab then says "changed" and hands out the last frame, rather than
// comparing a stale bitmap and calling the screen unchanged.
bool DevCpyFrameBuffer::Refresh() {
  if (!platform::BitBlt(memoryDC, 0, 0, width, height, screen.get(), 0, 0, platform::SRCCOPY)) {
    DebugPrint(L"#FB DevCpy screen copy failed!\n");
    return false;
  }
  // Bottom-up rows: the frame's top row is the bitmap's last.
  PixelLayout bitmapLayout{24, 3, -static_cast<int32_t>(rowLength), 0xFF0000, 0x00FF00, 0x0000FF};
  const uint8_t* top = bitmapPixels + static_cast<size_t>(height - 1) * rowLength;
  ConvertTo565(PixelKernel::kBgr888, bitmapLayout, top, width, height, work.get());
  live = reinterpret_cast<const uint8_t*>(work.get());
  return true;
}

}  // namespace quillora
