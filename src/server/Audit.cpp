#include "server/Audit.h"

#include "platform/kernel/DebugOutput.h"

namespace quillora {

std::wstring AddressText(uint32_t networkOrder) {
  // Network order: the first byte in memory is the first of the four.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&networkOrder);
  std::wstring text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += L'.';
    text += std::to_wstring(bytes[i]);
  }
  return text;
}

void Audit(const std::wstring& line) { platform::NKDbgPrintfW(L"%s\n", line.c_str()); }

}  // namespace quillora
