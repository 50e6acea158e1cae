// Arbitrary bytes as one of the five resource files, beside the shipped
// other four, read by the resource loader: the first byte picks the file
// (strings, menus, dialogs, bitmaps, icons), the rest is its content. Bad data
// must be refused with a file and line, never read past.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "FuzzSupport.h"
#include "platform/ui/Resources.h"

namespace {

constexpr std::array<const char*, 5> kFiles = {"strings.txt", "menus.txt", "dialogs.txt",
                                               "bitmaps.txt", "icons.txt"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  namespace fs = std::filesystem;
  static const fs::path folder = fuzzsupport::Scratch() / "res";
  static size_t replaced = kFiles.size();
  if (replaced == kFiles.size()) {
    fs::create_directories(folder);
    for (const char* file : kFiles) {
      fs::copy_file(fs::path(QUILLORA_SHIPPED_RESOURCES) / file, folder / file,
                    fs::copy_options::overwrite_existing);
    }
  } else {
    // Only the file the last input replaced differs from the shipped set.
    fs::copy_file(fs::path(QUILLORA_SHIPPED_RESOURCES) / kFiles[replaced],
                  folder / kFiles[replaced], fs::copy_options::overwrite_existing);
  }
  replaced = data[0] % kFiles.size();
  fuzzsupport::WriteFile(folder / kFiles[replaced], fuzzsupport::AsText(data + 1, size - 1));

  platform::ResourceSet set;
  platform::ResourceError error;
  if (!platform::ParseResources(folder, set, error)) {
    if (error.file.empty() || error.message.empty()) std::abort();
    (void)error.Describe();
  }
  return 0;
}
