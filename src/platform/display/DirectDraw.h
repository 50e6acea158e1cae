// DirectDraw as the capture sources reach it: a library loaded by name at run
// time, its exported DirectDrawCreate, the DirectDraw object and its primary
// surface. Here the library is built in and the primary surface is the
// surface of the display device current at DirectDrawCreate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Handles.h"

namespace platform {

using HRESULT = int32_t;

inline constexpr HRESULT DD_OK = 0;
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT DDERR_GENERIC = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT DDERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT DDERR_SURFACEBUSY = static_cast<HRESULT>(0x887601AE);
inline constexpr HRESULT DDERR_SURFACELOST = static_cast<HRESULT>(0x887601C2);
inline constexpr HRESULT DDERR_NOTLOCKED = static_cast<HRESULT>(0x88760248);

// Cooperative level, surface description and lock flags.
inline constexpr uint32_t DDSCL_FULLSCREEN = 0x1;
inline constexpr uint32_t DDSD_CAPS = 0x1;
inline constexpr uint32_t DDSD_HEIGHT = 0x2;
inline constexpr uint32_t DDSD_WIDTH = 0x4;
inline constexpr uint32_t DDSD_PITCH = 0x8;
inline constexpr uint32_t DDSD_LPSURFACE = 0x800;
inline constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;
inline constexpr uint32_t DDSCAPS_PRIMARYSURFACE = 0x40;
inline constexpr uint32_t DDPF_RGB = 0x40;
inline constexpr uint32_t DDLOCK_WAITNOTBUSY = 0x8;

struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

struct DDCOLORKEY {
  uint32_t dwColorSpaceLowValue;
  uint32_t dwColorSpaceHighValue;
};

struct DDPIXELFORMAT {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint32_t dwFourCC;
  uint32_t dwRGBBitCount;
  uint32_t dwRBitMask;
  uint32_t dwGBitMask;
  uint32_t dwBBitMask;
  uint32_t dwRGBAlphaBitMask;
};

struct DDSCAPS {
  uint32_t dwCaps;
};

// The surface description, 108 bytes on the device's 32-bit processor. Its
// lpSurface is a native pointer here, as in RawFrameBufferInfo: it stays at
// offset 32 (8-aligned), and on a 64-bit machine every field after it lies 4
// bytes further on and the record is as large as this machine's layout makes
// it. Callers set dwSize to sizeof(DDSURFACEDESC).
struct DDSURFACEDESC {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint32_t dwHeight;
  uint32_t dwWidth;
  int32_t lPitch;   // bytes between vertically adjacent pixels
  int32_t lXPitch;  // bytes between horizontally adjacent pixels
  uint32_t dwBackBufferCount;
  uint32_t dwRefreshRate;
  void* lpSurface;  // the top row's first pixel while the surface is locked
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS ddsCaps;
  uint32_t dwSurfaceSize;
};

namespace ddraw_layout {
// How far the fields after lpSurface lie beyond their 32-bit offsets.
inline constexpr size_t kPointerExtra = sizeof(void*) - 4;
static_assert(offsetof(DDSURFACEDESC, dwSize) == 0);
static_assert(offsetof(DDSURFACEDESC, dwFlags) == 4);
static_assert(offsetof(DDSURFACEDESC, dwHeight) == 8);
static_assert(offsetof(DDSURFACEDESC, dwWidth) == 12);
static_assert(offsetof(DDSURFACEDESC, lPitch) == 16);
static_assert(offsetof(DDSURFACEDESC, lXPitch) == 20);
static_assert(offsetof(DDSURFACEDESC, lpSurface) == 32);
static_assert(offsetof(DDSURFACEDESC, ddpfPixelFormat) +
                  offsetof(DDPIXELFORMAT, dwRGBBitCount) == 80 + kPointerExtra);
static_assert(offsetof(DDSURFACEDESC, ddsCaps) == 100 + kPointerExtra);
static_assert(sizeof(void*) != 4 || sizeof(DDSURFACEDESC) == 108);
static_assert(sizeof(void*) != 8 || sizeof(DDSURFACEDESC) == 112);
}  // namespace ddraw_layout

// Reference counting as DirectDraw's interfaces have it: an object lives
// until its last reference is released. (No QueryInterface: the sources ask
// for no other interface.)
class IUnknown {
 public:
  virtual uint32_t AddRef() = 0;
  // The references left; the object is gone when it returns 0.
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IDirectDrawSurface : public IUnknown {
 public:
  // Locks the whole surface (`rect` must be null) and fills in `desc`, whose
  // dwSize must be sizeof(DDSURFACEDESC): size, steps, lpSurface and the RGB
  // pixel format. The memory stays valid and the device's drawing stays off
  // it until Unlock. DDERR_SURFACELOST when the screen cannot be read.
  virtual HRESULT Lock(RECT* rect, DDSURFACEDESC* desc, uint32_t flags, HANDLE event) = 0;
  virtual HRESULT Unlock(RECT* rect) = 0;

 protected:
  ~IDirectDrawSurface() = default;
};

class IDirectDraw : public IUnknown {
 public:
  virtual HRESULT SetCooperativeLevel(HWND window, uint32_t flags) = 0;
  // Only the primary surface is offered: `desc` must say DDSD_CAPS with
  // DDSCAPS_PRIMARYSURFACE, and the device must have a surface.
  virtual HRESULT CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** surface,
                                IUnknown* outer) = 0;

 protected:
  ~IDirectDraw() = default;
};

// The DirectDraw object of the display driver (`guid` null: the only one
// there is); `outer` must be null. The object holds the display device that
// is current now, and so do its surfaces, for as long as they live.
HRESULT DirectDrawCreate(GUID* guid, IDirectDraw** directDraw, IUnknown* outer);
using DirectDrawCreateEntry = HRESULT (*)(GUID*, IDirectDraw**, IUnknown*);

// An exported function's address, to be cast to its real type.
using FARPROC = void (*)();

// "ddraw.dll" (in any letter case) is the one library there is; any other
// name gives no module. The module is never unloaded.
HMODULE LoadLibraryW(const wchar_t* name);
// "DirectDrawCreate" is the one export of "ddraw.dll".
FARPROC GetProcAddressW(HMODULE module, const wchar_t* name);

// Releases an interface reference when it goes out of scope.
struct ReleaseInterface {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename Interface>
using InterfacePtr = std::unique_ptr<Interface, ReleaseInterface>;

}  // namespace platform
