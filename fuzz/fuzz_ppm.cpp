// Arbitrary bytes as the picture file the test harness shows (binary PPM),
// read into a small virtual device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "PpmImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = (fuzzsupport::Scratch() / "picture.ppm").string();
  static platform::VirtualDevice device(64, 48);
  fuzzsupport::WriteFile(path, fuzzsupport::AsText(data, size));
  std::string error;
  if (!quillora::tools::LoadPpmInto(path, device, error) && error.empty()) std::abort();
  return 0;
}
