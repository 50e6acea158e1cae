// The layer's DirectDraw module: loading by name, reference counting, the
// surface's lock rules and the device it holds.
#include "platform/display/DirectDraw.h"

#include <gtest/gtest.h>

#include "FrameLock.h"
#include "platform/Faults.h"
#include "platform/display/DisplayFaults.h"
#include "platform/display/VirtualDevice.h"

namespace platform {
namespace {

using quillora::test::FrameLockFree;

DDSURFACEDESC PrimaryDescription() {
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  return desc;
}

class DirectDrawModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFaults();
    device = std::make_shared<VirtualDevice>(24, 16);
    SetCurrentDisplay(device);
  }
  void TearDown() override {
    ResetFaults();
    SetCurrentDisplay(nullptr);
  }

  InterfacePtr<IDirectDraw> Create() {
    IDirectDraw* object = nullptr;
    EXPECT_EQ(DirectDrawCreate(nullptr, &object, nullptr), DD_OK);
    return InterfacePtr<IDirectDraw>(object);
  }
  InterfacePtr<IDirectDrawSurface> Primary(IDirectDraw& directDraw) {
    DDSURFACEDESC desc = PrimaryDescription();
    IDirectDrawSurface* surface = nullptr;
    EXPECT_EQ(directDraw.CreateSurface(&desc, &surface, nullptr), DD_OK);
    return InterfacePtr<IDirectDrawSurface>(surface);
  }

  std::shared_ptr<VirtualDevice> device;
};

TEST_F(DirectDrawModule, OnlyDdrawDllExportsOnlyDirectDrawCreate) {
  HMODULE module = LoadLibraryW(L"ddraw.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(LoadLibraryW(L"DDRAW.DLL"), module);
  for (const wchar_t* other : {L"ddraw", L"ddraw.dll2", L"d3dm.dll", L""}) {
    EXPECT_EQ(LoadLibraryW(other), nullptr);
  }
  EXPECT_EQ(reinterpret_cast<DirectDrawCreateEntry>(GetProcAddressW(module, L"DirectDrawCreate")),
            &DirectDrawCreate);
  for (const wchar_t* other : {L"directdrawcreate", L"DirectDrawCreateEx", L""}) {
    EXPECT_EQ(GetProcAddressW(module, other), nullptr);
  }
  EXPECT_EQ(GetProcAddressW(nullptr, L"DirectDrawCreate"), nullptr);
  displayFaults().ddrawMissing = true;
  EXPECT_EQ(LoadLibraryW(L"ddraw.dll"), nullptr);
}

TEST_F(DirectDrawModule, ObjectsLiveUntilTheirLastReference) {
  IDirectDraw* directDraw = nullptr;
  ASSERT_EQ(DirectDrawCreate(nullptr, &directDraw, nullptr), DD_OK);
  EXPECT_EQ(displayFaults().directDrawObjects, 1);
  EXPECT_EQ(directDraw->AddRef(), 2u);
  EXPECT_EQ(directDraw->Release(), 1u);
  EXPECT_EQ(displayFaults().directDrawObjects, 1);
  auto surface = Primary(*directDraw);
  EXPECT_EQ(displayFaults().directDrawSurfaces, 1);
  // The surface holds the device, not the DirectDraw object.
  EXPECT_EQ(directDraw->Release(), 0u);
  EXPECT_EQ(displayFaults().directDrawObjects, 0);
  surface.reset();
  EXPECT_EQ(displayFaults().directDrawSurfaces, 0);
}

TEST_F(DirectDrawModule, RefusedRequests) {
  IDirectDraw* out = nullptr;
  GUID driver{};
  EXPECT_EQ(DirectDrawCreate(&driver, &out, nullptr), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  auto directDraw = Create();
  EXPECT_EQ(DirectDrawCreate(nullptr, &out, reinterpret_cast<IUnknown*>(directDraw.get())),
            CLASS_E_NOAGGREGATION);

  IDirectDrawSurface* surface = nullptr;
  DDSURFACEDESC offscreen = PrimaryDescription();
  offscreen.ddsCaps.dwCaps = 0;
  EXPECT_EQ(directDraw->CreateSurface(&offscreen, &surface, nullptr), DDERR_UNSUPPORTED);
  DDSURFACEDESC wrongSize = PrimaryDescription();
  wrongSize.dwSize = 108 + 8;
  EXPECT_EQ(directDraw->CreateSurface(&wrongSize, &surface, nullptr), E_INVALIDARG);
  EXPECT_EQ(surface, nullptr);
  EXPECT_EQ(displayFaults().directDrawSurfaces, 0);
}

TEST_F(DirectDrawModule, LockDescribesTheDeviceMemoryAndHoldsItsDrawingOff) {
  auto directDraw = Create();
  auto surface = Primary(*directDraw);
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  ASSERT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAITNOTBUSY, nullptr), DD_OK);
  EXPECT_EQ(desc.dwWidth, 24u);
  EXPECT_EQ(desc.dwHeight, 16u);
  EXPECT_EQ(desc.lPitch, 48);
  EXPECT_EQ(desc.lXPitch, 2);
  EXPECT_EQ(desc.lpSurface, device->Pixels().data());
  EXPECT_EQ(desc.ddpfPixelFormat.dwRGBBitCount, 16u);
  EXPECT_EQ(desc.ddpfPixelFormat.dwRBitMask, 0xF800u);
  EXPECT_EQ(desc.ddpfPixelFormat.dwGBitMask, 0x07E0u);
  EXPECT_EQ(desc.ddpfPixelFormat.dwBBitMask, 0x001Fu);
  EXPECT_FALSE(FrameLockFree(*device));
  EXPECT_EQ(surface->Lock(nullptr, &desc, 0, nullptr), DDERR_SURFACEBUSY);
  EXPECT_EQ(surface->Unlock(nullptr), DD_OK);
  EXPECT_TRUE(FrameLockFree(*device));
  EXPECT_EQ(surface->Unlock(nullptr), DDERR_NOTLOCKED);

  RECT part{0, 0, 4, 4};
  EXPECT_EQ(surface->Lock(&part, &desc, 0, nullptr), E_INVALIDARG);
  desc.dwSize = 0;
  EXPECT_EQ(surface->Lock(nullptr, &desc, 0, nullptr), E_INVALIDARG);
  EXPECT_TRUE(FrameLockFree(*device));
}

// Released while locked, a surface gives the device's drawing back.
TEST_F(DirectDrawModule, SurfaceReleasedWhileLockedUnlocksTheDevice) {
  auto directDraw = Create();
  auto surface = Primary(*directDraw);
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  ASSERT_EQ(surface->Lock(nullptr, &desc, 0, nullptr), DD_OK);
  surface.reset();
  EXPECT_TRUE(FrameLockFree(*device));
}

// The device current at DirectDrawCreate stays the object's, and alive, even
// when another becomes current or the current one is dropped.
TEST_F(DirectDrawModule, ObjectsHoldTheDeviceCurrentAtCreation) {
  std::weak_ptr<VirtualDevice> watch = device;
  auto directDraw = Create();
  SetCurrentDisplay(std::make_shared<VirtualDevice>(8, 8));
  device.reset();
  auto surface = Primary(*directDraw);
  directDraw.reset();
  ASSERT_FALSE(watch.expired());
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  ASSERT_EQ(surface->Lock(nullptr, &desc, 0, nullptr), DD_OK);
  EXPECT_EQ(desc.dwWidth, 24u);
  EXPECT_EQ(surface->Unlock(nullptr), DD_OK);
  surface.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace platform
