// Arbitrary bytes as one of the five resource files, beside the shipped
// other four, read by the resource loader: the first byte picks the file
// (strings, menus, dialogs, bitmaps, icons), the rest is its content. Bad data
// must be refused with a file and line, never read past.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzSupport.h"
#include "platform/ui/Resources.h"

namespace {

constexpr std::array<const char*, 5> kFiles = {"strings.txt", "menus.txt", "dialogs.txt",
                                               "bitmaps.txt", "icons.txt"};

// The shipped files, read once. They are written back with plain writes:
// the copy call of the file-system library can fail with EINTR when
// libFuzzer's once-a-second timer signal lands in it.
const std::array<std::string, kFiles.size()>& Shipped() {
  static const std::array<std::string, kFiles.size()> contents = [] {
    std::array<std::string, kFiles.size()> read;
    for (size_t i = 0; i < kFiles.size(); ++i) {
      std::ifstream in(std::filesystem::path(QUILLORA_SHIPPED_RESOURCES) / kFiles[i],
                       std::ios::binary);
      if (!in) std::abort();
      read[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return read;
  }();
  return contents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  namespace fs = std::filesystem;
  static const fs::path folder = fuzzsupport::Scratch() / "res";
  static size_t replaced = kFiles.size();
  if (replaced == kFiles.size()) {
    fs::create_directories(folder);
    for (size_t i = 0; i < kFiles.size(); ++i) {
      fuzzsupport::WriteFile(folder / kFiles[i], Shipped()[i]);
    }
  } else {
    // Only the file the last input replaced differs from the shipped set.
    fuzzsupport::WriteFile(folder / kFiles[replaced], Shipped()[replaced]);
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
