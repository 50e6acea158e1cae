#include "capture/DirectDrawFrameBuffer.h"

#include <cstring>
#include <new>

#include "log/DebugLog.h"

namespace quillora {

namespace {
// Clears the description and sets its size, as every call that takes it asks.
void ClearDescription(platform::DDSURFACEDESC& desc) {
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
}
}  // namespace

DirectDrawFrameBuffer::~DirectDrawFrameBuffer() {
  if (locked) UnlockSurface();
  ReleaseAll();
}

void DirectDrawFrameBuffer::ReleaseAll() {
  primary.reset();
  directDraw.reset();
}

bool DirectDrawFrameBuffer::LockSurface() {
  const platform::HRESULT result =
      primary->Lock(nullptr, &surfaceDesc, platform::DDLOCK_WAITNOTBUSY, nullptr);
  locked = result == platform::DD_OK;
  return locked;
}

void DirectDrawFrameBuffer::UnlockSurface() {
  primary->Unlock(nullptr);
  locked = false;
}

PixelLayout DirectDrawFrameBuffer::LockedLayout() const {
  const platform::DDPIXELFORMAT& format = surfaceDesc.ddpfPixelFormat;
  return PixelLayout{static_cast<int32_t>(format.dwRGBBitCount), surfaceDesc.lXPitch,
                     surfaceDesc.lPitch,    format.dwRBitMask,
                     format.dwGBitMask,     format.dwBBitMask};
}

bool DirectDrawFrameBuffer::Init(platform::HWND window) {
  library = platform::LoadLibraryW(L"ddraw.dll");
  if (library == nullptr) {
    DebugPrint(L"#FB Load ddraw.dll failed!\n");
    return false;
  }
  createEntry = reinterpret_cast<platform::DirectDrawCreateEntry>(
      platform::GetProcAddressW(library, L"DirectDrawCreate"));
  platform::HRESULT result = platform::DDERR_GENERIC;
  if (createEntry != nullptr) {
    platform::IDirectDraw* object = nullptr;
    result = createEntry(nullptr, &object, nullptr);
    directDraw.reset(object);
  }
  if (result != platform::DD_OK) {
    directDraw.reset();
    DebugPrint(L"#FB DirectDrawCreate Failed!\n");
    return false;
  }

  if (directDraw->SetCooperativeLevel(window, platform::DDSCL_FULLSCREEN) != platform::DD_OK) {
    directDraw.reset();
    DebugPrint(L"#FB DirectDrawSetCooperari Failed!\n");
    return false;
  }

  ClearDescription(surfaceDesc);
  surfaceDesc.dwFlags = platform::DDSD_CAPS;
  surfaceDesc.ddsCaps.dwCaps = platform::DDSCAPS_PRIMARYSURFACE;
  platform::IDirectDrawSurface* surface = nullptr;
  result = directDraw->CreateSurface(&surfaceDesc, &surface, nullptr);
  primary.reset(surface);
  if (result != platform::DD_OK) {
    ReleaseAll();
    DebugPrint(L"#FB DirectDraw CreateSurface Failed!\n");
    if (result == platform::E_INVALIDARG) {
      DebugPrint(L"#FB DirectDraw CreateSurface InvalidArgs Failed!\n");
    }
    return false;
  }

  ClearDescription(surfaceDesc);
  if (!LockSurface()) {
    ReleaseAll();
    DebugPrint(L"#FB DirectDraw Lock Failed!\n");
    return false;
  }
  live = static_cast<const uint8_t*>(surfaceDesc.lpSurface);
  layout = LockedLayout();
  bitsPerPixel = layout.bitsPerPixel;
  pixelStep = layout.pixelStep;
  rowStep = layout.rowStep;
  // The description's sizes are 32 bits wide; the screen's are taken as 16.
  surfaceWidth = surfaceDesc.dwWidth;
  surfaceHeight = surfaceDesc.dwHeight;
  width = static_cast<int32_t>(surfaceWidth & 0xFFFF);
  height = static_cast<int32_t>(surfaceHeight & 0xFFFF);
  DebugPrintf(L"#FB DirectDraw bpp:%d xp:%d yp:%d\n", bitsPerPixel, pixelStep, rowStep);
  UnlockSurface();
  live = nullptr;

  // Any surface is accepted: one that is not the delivered form already is
  // converted into it on every grab.
  kernel = ChooseKernel(layout, width);
  if (!AllocateCopy()) {
    ReleaseAll();
    return false;
  }
  if (kernel != PixelKernel::kPacked565) {
    converted.reset(new (std::nothrow)
                        uint16_t[static_cast<size_t>(width) * static_cast<size_t>(height)]);
    if (!converted) {
      ReleaseAll();
      return false;
    }
  }
  return true;
}

bool DirectDrawFrameBuffer::Refresh() {
  surfaceDesc.dwSize = sizeof surfaceDesc;
  if (!LockSurface()) {
    DebugPrint(L"#FB DirectDraw Surface Lock failed!\n");
    return false;
  }
  // Read with the geometry of Init: memory laid out otherwise (a screen
  // that changed its size or depth) could be smaller than that reading.
  if (LockedLayout() != layout || surfaceDesc.dwWidth != surfaceWidth ||
      surfaceDesc.dwHeight != surfaceHeight) {
    UnlockSurface();
    DebugPrint(L"#FB DirectDraw surface layout changed!\n");
    return false;
  }
  const auto* memory = static_cast<const uint8_t*>(surfaceDesc.lpSurface);
  if (kernel == PixelKernel::kPacked565) {
    // Compared and copied where it lies; unlocked by EndRefresh.
    live = memory;
    return true;
  }
  ConvertTo565(kernel, layout, memory, width, height, converted.get());
  UnlockSurface();
  live = reinterpret_cast<const uint8_t*>(converted.get());
  return true;
}

void DirectDrawFrameBuffer::EndRefresh() {
  if (locked) UnlockSurface();
}

}  // namespace quillora
