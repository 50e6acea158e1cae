// Capture through DirectDraw's primary surface, loaded at run time: the
// surface is locked for each grab and read where it lies when it is packed
// 5-6-5, else converted into the delivered frame.
#pragma once

#include <memory>

#include "capture/FrameBuffer.h"
#include "capture/PixelConvert.h"
#include "platform/display/DirectDraw.h"

namespace quillora {

class DirectDrawFrameBuffer : public FrameBuffer {
 public:
  ~DirectDrawFrameBuffer() override;
  bool Init(platform::HWND window) override;

 protected:
  bool Refresh() override;
  void EndRefresh() override;

 private:
  // Gives back the surface, then the DirectDraw object.
  void ReleaseAll();
  bool LockSurface();
  void UnlockSurface();
  // The layout the last lock described.
  PixelLayout LockedLayout() const;

  platform::HMODULE library = nullptr;  // stays loaded
  platform::DirectDrawCreateEntry createEntry = nullptr;
  // Declared in this order so that the surface goes first.
  platform::InterfacePtr<platform::IDirectDraw> directDraw;
  platform::InterfacePtr<platform::IDirectDrawSurface> primary;
  platform::DDSURFACEDESC surfaceDesc{};
  bool locked = false;

  // How Init found the surface; a lock that finds it otherwise is not read.
  PixelLayout layout;
  uint32_t surfaceWidth = 0;
  uint32_t surfaceHeight = 0;
  PixelKernel kernel = PixelKernel::kPacked565;
  // The delivered frame of a surface that is not packed 5-6-5.
  std::unique_ptr<uint16_t[]> converted;
};

}  // namespace quillora
