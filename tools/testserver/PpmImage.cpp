/*
 * Reads the whole picture before touching the device, so a failed read leaves the screen as it
 * was, then copies the part that fits under one frame lock.
 */
#include "PpmImage.h"

#include <algorithm>

#include "Scene.h"

namespace quillora::tools {

bool LoadPpmInto(const std::string& path, platform::VirtualDevice& device, std::string& error) {
  scene::Picture picture;
  if (!scene::ReadPpm(path, picture, error)) return false;
  const int width = std::min(picture.width, device.Width());
  const int height = std::min(picture.height, device.Height());
  std::lock_guard lock(device.FrameLock());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows step by the picture's full width, not the cut one: with 300 pixels on a 240-wide
      // screen, row 1 starts at index 300.
      device.SetPixel(x, y, picture.pixels[static_cast<size_t>(y) * picture.width + x]);
    }
  }
  return true;
}

}  // namespace quillora::tools
