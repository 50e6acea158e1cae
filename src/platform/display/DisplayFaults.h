// The display service's test switches, its counts of live objects, and the
// seams Gdi.cpp, DirectDraw.cpp and X11Device.cpp call.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

struct DisplayFaults {
  std::atomic<bool> escape{false};        // ExtEscape(GETRAWFRAMEBUFFER) returns 0
  std::atomic<bool> getDC{false};         // GetDC() returns no device context
  std::atomic<int> formatCode{-1};        // >= 0: the escape reports this format code
  std::atomic<bool> x11ShmAttach{false};  // the X server cannot attach the shared memory

  // DirectDraw. A result other than 0 is what the call returns instead.
  std::atomic<bool> ddrawMissing{false};       // LoadLibraryW(L"ddraw.dll") finds nothing
  std::atomic<bool> ddrawEntryMissing{false};  // GetProcAddressW finds no DirectDrawCreate
  std::atomic<int32_t> ddrawCreateResult{0};
  std::atomic<int32_t> cooperativeLevelResult{0};
  std::atomic<int32_t> createSurfaceResult{0};
  std::atomic<bool> surfaceLock{false};  // every Lock fails
  // > 0: the n-th Lock from now fails, once (1: the next one).
  std::atomic<int> surfaceLockFailsAt{0};
  // > 0: what a Lock reports as dwWidth / dwHeight instead of the device's size.
  std::atomic<uint32_t> surfaceWidth{0};
  std::atomic<uint32_t> surfaceHeight{0};
  // GDI.
  std::atomic<bool> clipBox{false};     // GetClipBox fails
  std::atomic<bool> dibSection{false};  // CreateDIBSection makes no bitmap

  // Live objects, counted up as they are made and down as they are given
  // back, so that tests can check that nothing was kept. Reset leaves them
  // alone: they count what exists.
  std::atomic<int> directDrawObjects{0};
  std::atomic<int> directDrawSurfaces{0};
  std::atomic<int> screenContexts{0};  // GetDC contexts not yet released
  std::atomic<int> memoryContexts{0};
  std::atomic<int> bitmaps{0};

  void Reset();
};

DisplayFaults& displayFaults();

namespace faults {

// GDI.
bool GetDCFails();
bool EscapeFails();
// The format code the escape reports, where the device's is `code`.
uint16_t FormatCode(uint16_t code);
bool ClipBoxFails();
bool DibSectionFails();

// DirectDraw: a result other than 0 is the one the call returns instead.
bool DirectDrawMissing();
bool DirectDrawEntryMissing();
int32_t DirectDrawCreateResult();
int32_t CooperativeLevelResult();
int32_t CreateSurfaceResult();
bool SurfaceLockFails();
// The size a Lock reports, where the device's is `size`.
uint32_t SurfaceWidth(uint32_t width);
uint32_t SurfaceHeight(uint32_t height);

// X11.
bool ShmAttachFails();

// The live objects counted.
enum class Live { DirectDrawObject, DirectDrawSurface, ScreenContext, MemoryContext, Bitmap };
void Made(Live object);
void Gone(Live object);

}  // namespace faults

}  // namespace platform
