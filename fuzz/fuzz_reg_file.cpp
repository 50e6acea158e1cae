// Registry files from anywhere: the reader never runs past its input, and
// every value it reads is written back by the export form to the same data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "RegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto changes = reg::ParseFile(content, error);
  if (!changes) return 0;
  for (const reg::Change& change : *changes) {
    if (change.kind != reg::Change::kSetValue) continue;
    for (bool wrap : {false, true}) {
      std::string shown = reg::FormatData(change.type, change.data, 0, wrap);
      // A wrapped list is one logical line only to the file reader.
      std::string file =
          std::string(reg::kHeader) + "\n[HKEY_LOCAL_MACHINE\\K]\n@=" + shown + "\n";
      auto again = reg::ParseFile(file, error);
      if (!again || again->size() != 2 || (*again)[1].type != change.type ||
          (*again)[1].data != change.data) {
        std::abort();
      }
    }
  }
  return 0;
}
