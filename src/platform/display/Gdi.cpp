/*
 * Provides a small set of GDI calls on top of DisplayDevice, with heap objects as handles. To copy
 * the screen, a caller takes a screen context, makes a memory context and a bitmap, selects the
 * one into the other and calls BitBlt, which has the device write into the bitmap. Context and
 * bitmap point at each other while selected, and SelectObject and DeleteDC keep both links in
 * step. The `faults` hooks can make some calls fail and are told when objects are made and gone.
 */
#include "platform/display/Gdi.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/display/DisplayFaults.h"

namespace platform {

// A screen context holds its device; a memory context holds none, only the
// bitmap selected into it.
struct DeviceContext {
  std::shared_ptr<DisplayDevice> device;
  bool memory = false;
  // Not owned: deleting the context leaves the bitmap alive.
  Bitmap* selected = nullptr;
};

struct Bitmap {
  int32_t width = 0;
  int32_t height = 0;
  size_t rowLength = 0;
  std::unique_ptr<uint8_t[]> bits;
  // The way back to the context; while it is set, DeleteObject refuses the bitmap.
  DeviceContext* selectedInto = nullptr;
};

HDC GetDC(HWND /*window*/) {
  if (faults::GetDCFails()) return nullptr;
  std::shared_ptr<DisplayDevice> device = CurrentDisplay();
  // A device that reports itself gone gets no new context, so the caller sees the same null as for
  // any other failure.
  if (device->Gone()) return nullptr;
  HDC dc = new (std::nothrow) DeviceContext{std::move(device)};
  if (dc) faults::Made(faults::Live::ScreenContext);
  return dc;
}

int ReleaseDC(HWND /*window*/, HDC dc) {
  // Memory contexts are refused, which keeps the counts of the two kinds apart; they belong to
  // DeleteDC.
  if (dc == nullptr || dc->memory) return 0;
  delete dc;
  faults::Gone(faults::Live::ScreenContext);
  return 1;
}

int ExtEscape(HDC dc, int escape, int /*inputSize*/, const char* /*input*/, int outputSize,
              char* output) {
  // The `memory` test also guards the call below, since a memory context has no device to ask.
  if (dc == nullptr || dc->memory || escape != GETRAWFRAMEBUFFER) return -1;
  if (output == nullptr || outputSize < static_cast<int>(sizeof(RawFrameBufferInfo))) return -1;
  if (faults::EscapeFails()) return 0;
  RawFrameBufferInfo info{};
  if (!dc->device->RawFrameBuffer(info)) return 0;
  info.wFormat = faults::FormatCode(info.wFormat);
  // Copied bytewise because `output` is a plain char buffer that need not be aligned for the
  // struct.
  std::memcpy(output, &info, sizeof info);
  return 1;
}

int GetClipBox(HDC dc, RECT* rect) {
  if (dc == nullptr || rect == nullptr || faults::ClipBoxFails()) return ERROR;
  if (dc->memory) {
    // With no bitmap selected, a memory context counts as 1 x 1, as in GDI.
    const Bitmap* bitmap = dc->selected;
    *rect = RECT{0, 0, bitmap ? bitmap->width : 1, bitmap ? bitmap->height : 1};
  } else {
    *rect = RECT{0, 0, dc->device->Width(), dc->device->Height()};
  }
  return rect->right > 0 && rect->bottom > 0 ? SIMPLEREGION : NULLREGION;
}

HBITMAP CreateDIBSection(HDC /*dc*/, const BITMAPINFO* info, unsigned usage, void** bits,
                         HANDLE section, uint32_t offset) {
  if (bits) *bits = nullptr;
  if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr || offset != 0) {
    return nullptr;
  }
  const BITMAPINFOHEADER& header = info->bmiHeader;
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biWidth <= 0 || header.biHeight <= 0 ||
      header.biPlanes != 1 || header.biBitCount != 24 || header.biCompression != BI_RGB) {
    return nullptr;
  }
  if (faults::DibSectionFails()) return nullptr;
  // Each row filled up to a whole number of 32-bit words.
  const size_t rowLength = (static_cast<size_t>(header.biWidth) * 24 + 31) / 32 * 4;
  // For a width of 5, (120 + 31) / 32 * 4 gives 16 bytes a row: 15 of pixels and one of padding.
  const size_t size = rowLength * static_cast<size_t>(header.biHeight);
  auto bitmap = std::unique_ptr<Bitmap>(new (std::nothrow) Bitmap);
  if (!bitmap) return nullptr;
  bitmap->bits.reset(new (std::nothrow) uint8_t[size]());
  if (!bitmap->bits) return nullptr;
  bitmap->width = header.biWidth;
  bitmap->height = header.biHeight;
  bitmap->rowLength = rowLength;
  // The caller only borrows this memory; it is freed with the bitmap in DeleteObject.
  if (bits) *bits = bitmap->bits.get();
  faults::Made(faults::Live::Bitmap);
  return bitmap.release();
}

HDC CreateCompatibleDC(HDC /*dc*/) {
  HDC dc = new (std::nothrow) DeviceContext{nullptr, true, nullptr};
  if (dc) faults::Made(faults::Live::MemoryContext);
  return dc;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  // A void pointer carries no type to check, so only handles from CreateDIBSection may be passed.
  auto* bitmap = static_cast<Bitmap*>(object);
  if (dc == nullptr || !dc->memory || bitmap == nullptr) return nullptr;
  // A bitmap is selected into one context at a time.
  if (bitmap->selectedInto != nullptr && bitmap->selectedInto != dc) return nullptr;
  Bitmap* previous = std::exchange(dc->selected, bitmap);
  // The old link is cleared before the new one is set. When the same bitmap is selected again, the
  // reverse order would leave it marked as free while still in use.
  if (previous) previous->selectedInto = nullptr;
  bitmap->selectedInto = dc;
  return previous;
}

bool BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX,
            int sourceY, uint32_t rop) {
  if (target == nullptr || source == nullptr || rop != SRCCOPY) return false;
  if (!target->memory || target->selected == nullptr || source->memory) return false;
  if (x != 0 || y != 0 || sourceX != 0 || sourceY != 0) return false;
  Bitmap& bitmap = *target->selected;
  DisplayDevice& device = *source->device;
  const int copyWidth = std::min({width, bitmap.width, device.Width()});
  const int copyHeight = std::min({height, bitmap.height, device.Height()});
  // An empty area is a success with nothing copied, and the device is not asked.
  if (copyWidth <= 0 || copyHeight <= 0) return true;
  // Bottom-up rows: the top of the picture is at the end of the memory.
  uint8_t* top = bitmap.bits.get() + static_cast<size_t>(bitmap.height - copyHeight) *
                                         bitmap.rowLength;
  // CopyScreen puts the screen's first row at the end of the rows it is given. For a 100-row
  // bitmap and a 60-row copy, `top` is row 40, so that first row lands in row 99, the top of the
  // picture.
  return device.CopyScreen(copyWidth, copyHeight, top, static_cast<int>(bitmap.rowLength));
}

bool DeleteDC(HDC dc) {
  if (dc == nullptr || !dc->memory) return false;
  // Frees the bitmap for another context or for DeleteObject; otherwise it would keep pointing at
  // a deleted context.
  if (dc->selected) dc->selected->selectedInto = nullptr;
  delete dc;
  faults::Gone(faults::Live::MemoryContext);
  return true;
}

bool DeleteObject(HGDIOBJ object) {
  auto* bitmap = static_cast<Bitmap*>(object);
  if (bitmap == nullptr || bitmap->selectedInto != nullptr) return false;
  delete bitmap;
  faults::Gone(faults::Live::Bitmap);
  return true;
}

// A memory context has a null device, so it locks nothing, just like a null context.
FrameMemoryLock::FrameMemoryLock(HDC dc) : device(dc ? dc->device.get() : nullptr) {
  if (device) device->LockFrame();
}

void FrameMemoryLock::Unlock() {
  // The pointer is cleared as it is used, so the destructor after an explicit Unlock does not
  // unlock twice.
  if (device) std::exchange(device, nullptr)->UnlockFrame();
}

}  // namespace platform
