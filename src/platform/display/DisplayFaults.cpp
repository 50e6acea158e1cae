#include "platform/display/DisplayFaults.h"

#include "platform/Faults.h"

namespace platform {

void DisplayFaults::Reset() {
  escape = false;
  getDC = false;
  formatCode = -1;
  x11ShmAttach = false;
  ddrawMissing = false;
  ddrawEntryMissing = false;
  ddrawCreateResult = 0;
  cooperativeLevelResult = 0;
  createSurfaceResult = 0;
  surfaceLock = false;
  surfaceLockFailsAt = 0;
  surfaceWidth = 0;
  surfaceHeight = 0;
  clipBox = false;
  dibSection = false;
}

DisplayFaults& displayFaults() {
  return ServiceFaults<DisplayFaults>();
}

namespace faults {

bool GetDCFails() { return displayFaults().getDC; }

bool EscapeFails() { return displayFaults().escape; }

uint16_t FormatCode(uint16_t code) {
  const int injected = displayFaults().formatCode;
  return injected >= 0 ? static_cast<uint16_t>(injected) : code;
}

bool ClipBoxFails() { return displayFaults().clipBox; }

bool DibSectionFails() { return displayFaults().dibSection; }

bool DirectDrawMissing() { return displayFaults().ddrawMissing; }

bool DirectDrawEntryMissing() { return displayFaults().ddrawEntryMissing; }

int32_t DirectDrawCreateResult() { return displayFaults().ddrawCreateResult; }

int32_t CooperativeLevelResult() { return displayFaults().cooperativeLevelResult; }

int32_t CreateSurfaceResult() { return displayFaults().createSurfaceResult; }

bool SurfaceLockFails() {
  DisplayFaults& f = displayFaults();
  return f.surfaceLock || TakeOne(f.surfaceLockFailsAt) == 1;
}

uint32_t SurfaceWidth(uint32_t width) {
  const uint32_t injected = displayFaults().surfaceWidth;
  return injected > 0 ? injected : width;
}

uint32_t SurfaceHeight(uint32_t height) {
  const uint32_t injected = displayFaults().surfaceHeight;
  return injected > 0 ? injected : height;
}

bool ShmAttachFails() { return displayFaults().x11ShmAttach; }

namespace {
std::atomic<int>& CountOf(Live object) {
  DisplayFaults& f = displayFaults();
  switch (object) {
    case Live::DirectDrawObject: return f.directDrawObjects;
    case Live::DirectDrawSurface: return f.directDrawSurfaces;
    case Live::ScreenContext: return f.screenContexts;
    case Live::MemoryContext: return f.memoryContexts;
    case Live::Bitmap: break;
  }
  return f.bitmaps;
}
}  // namespace

void Made(Live object) { ++CountOf(object); }

void Gone(Live object) { --CountOf(object); }

}  // namespace faults

}  // namespace platform
