#include "platform/display/DirectDraw.h"

#include <atomic>
#include <new>
#include <utility>

#include "platform/display/DisplayDevice.h"
#include "platform/display/DisplayFaults.h"
#include "platform/text/Text.h"

namespace platform {

struct Module {};

namespace {

Module gDirectDrawModule;

bool SameName(const wchar_t* a, const wchar_t* b) {
  for (; *a != L'\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// The primary surface of one DirectDraw object: the device's surface, locked
// through the device.
class PrimarySurface final : public IDirectDrawSurface {
 public:
  explicit PrimarySurface(std::shared_ptr<DisplayDevice> screen) : device(std::move(screen)) {
    faults::Made(faults::Live::DirectDrawSurface);
  }

  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override {
    const uint32_t left = --references;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Lock(RECT* rect, DDSURFACEDESC* desc, uint32_t /*flags*/, HANDLE event) override {
    if (desc == nullptr || desc->dwSize != sizeof(DDSURFACEDESC)) return E_INVALIDARG;
    // Whole surfaces only, and no event to wait on.
    if (rect != nullptr || event != nullptr) return E_INVALIDARG;
    if (locked) return DDERR_SURFACEBUSY;
    if (faults::SurfaceLockFails()) return DDERR_SURFACELOST;
    ScreenMemory memory;
    if (!device->LockSurface(memory)) return DDERR_SURFACELOST;
    locked = true;
    Describe(memory, *desc);
    return DD_OK;
  }

  HRESULT Unlock(RECT* /*rect*/) override {
    if (!locked) return DDERR_NOTLOCKED;
    locked = false;
    device->UnlockSurface();
    return DD_OK;
  }

 private:
  // A surface released while locked gives the device's lock back: the
  // device's own drawing must not stop for good.
  ~PrimarySurface() {
    if (locked) device->UnlockSurface();
    faults::Gone(faults::Live::DirectDrawSurface);
  }

  static void Describe(const ScreenMemory& memory, DDSURFACEDESC& desc) {
    desc.dwFlags =
        DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_LPSURFACE | DDSD_PIXELFORMAT;
    desc.dwWidth = faults::SurfaceWidth(static_cast<uint32_t>(memory.width));
    desc.dwHeight = faults::SurfaceHeight(static_cast<uint32_t>(memory.height));
    desc.lPitch = memory.rowStep;
    desc.lXPitch = memory.pixelStep;
    // The layer's surfaces are only read; DirectDraw's field is not const.
    desc.lpSurface = const_cast<uint8_t*>(memory.pixels);
    desc.ddpfPixelFormat = DDPIXELFORMAT{};
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc.ddpfPixelFormat.dwRGBBitCount = static_cast<uint32_t>(memory.bitsPerPixel);
    desc.ddpfPixelFormat.dwRBitMask = memory.redMask;
    desc.ddpfPixelFormat.dwGBitMask = memory.greenMask;
    desc.ddpfPixelFormat.dwBBitMask = memory.blueMask;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  }

  std::shared_ptr<DisplayDevice> device;
  std::atomic<uint32_t> references{1};
  bool locked = false;
};

class DirectDrawObject final : public IDirectDraw {
 public:
  explicit DirectDrawObject(std::shared_ptr<DisplayDevice> screen) : device(std::move(screen)) {
    faults::Made(faults::Live::DirectDrawObject);
  }

  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override {
    const uint32_t left = --references;
    if (left == 0) delete this;
    return left;
  }

  HRESULT SetCooperativeLevel(HWND /*window*/, uint32_t /*flags*/) override {
    if (const HRESULT injected = faults::CooperativeLevelResult(); injected != DD_OK) {
      return injected;
    }
    return DD_OK;
  }

  HRESULT CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** surface,
                        IUnknown* outer) override {
    if (surface == nullptr) return E_INVALIDARG;
    *surface = nullptr;
    if (desc == nullptr || desc->dwSize != sizeof(DDSURFACEDESC)) return E_INVALIDARG;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if ((desc->dwFlags & DDSD_CAPS) == 0 ||
        (desc->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) == 0) {
      return DDERR_UNSUPPORTED;
    }
    if (const HRESULT injected = faults::CreateSurfaceResult(); injected != DD_OK) {
      return injected;
    }
    if (!device->HasSurface()) return DDERR_UNSUPPORTED;
    *surface = new (std::nothrow) PrimarySurface(device);
    return *surface != nullptr ? DD_OK : E_OUTOFMEMORY;
  }

 private:
  ~DirectDrawObject() { faults::Gone(faults::Live::DirectDrawObject); }

  std::shared_ptr<DisplayDevice> device;
  std::atomic<uint32_t> references{1};
};

}  // namespace

HRESULT DirectDrawCreate(GUID* guid, IDirectDraw** directDraw, IUnknown* outer) {
  if (directDraw == nullptr) return E_INVALIDARG;
  *directDraw = nullptr;
  if (guid != nullptr) return E_INVALIDARG;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (const HRESULT injected = faults::DirectDrawCreateResult(); injected != DD_OK) return injected;
  *directDraw = new (std::nothrow) DirectDrawObject(CurrentDisplay());
  return *directDraw != nullptr ? DD_OK : E_OUTOFMEMORY;
}

HMODULE LoadLibraryW(const wchar_t* name) {
  if (name == nullptr || !EqualsIgnoringCase(name, L"ddraw.dll")) return nullptr;
  if (faults::DirectDrawMissing()) return nullptr;
  return &gDirectDrawModule;
}

FARPROC GetProcAddressW(HMODULE module, const wchar_t* name) {
  if (module != &gDirectDrawModule || name == nullptr) return nullptr;
  if (!SameName(name, L"DirectDrawCreate") || faults::DirectDrawEntryMissing()) return nullptr;
  return reinterpret_cast<FARPROC>(&DirectDrawCreate);
}

}  // namespace platform
