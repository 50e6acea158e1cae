#include "shell/SettingsRules.h"

#include "platform/text/Text.h"
#include "server/ServerSettings.h"

namespace quillora {
namespace {

constexpr int64_t kFirstPort = 1;
constexpr int64_t kLastPort = 65535;
// The one port outside the range that is taken: 0 lets the system choose.
constexpr int64_t kAnyPort = 0;

}  // namespace

int32_t ParseDecimal(std::u16string_view text) {
  size_t i = 0;
  auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // Unsigned arithmetic wraps where the signed kind would be undefined.
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - u'0');
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

std::wstring DisplayRangeProblem(int32_t display) {
  // 64 bits: the sum of any 32-bit display and the base cannot wrap.
  const int64_t port = int64_t{kBasePort} + display;
  if (port == kAnyPort || (port >= kFirstPort && port <= kLastPort)) return {};
  return L"display " + std::to_wstring(display) + L" would listen on port " +
         std::to_wstring(port) + L", which is no TCP port: the display number must be from " +
         std::to_wstring(kFirstPort - kBasePort) + L" to " +
         std::to_wstring(kLastPort - kBasePort) + L" (port " + std::to_wstring(kBasePort) +
         L" + display, from " + std::to_wstring(kFirstPort) + L" to " +
         std::to_wstring(kLastPort) + L")";
}

std::wstring StoredSettingProblem(std::wstring_view name, std::span<const uint8_t> data) {
  if (!platform::EqualsIgnoringCase(name, L"port")) return {};
  const int32_t display = ParseDecimal(platform::Utf16FromBytes(data));
  const std::wstring problem = DisplayRangeProblem(display);
  return problem.empty() ? problem : L"\"port\" holds " + std::to_wstring(display) + L": " + problem;
}

}  // namespace quillora
