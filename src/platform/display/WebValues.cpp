#include "platform/display/WebValues.h"

#include "platform/registry/Registry.h"
#include "platform/text/Text.h"

namespace platform {
namespace {

std::string ValueName(const wchar_t* name) {
  return std::string(kWebKeyShown) + "\\" + WideToUtf8(name);
}

// The range of a numeric value, by its name as the rules spell it.
struct Range {
  uint64_t low;
  uint64_t high;
};
Range RangeOf(const wchar_t* name) {
  return EqualsIgnoringCase(name, kWebEnabledValue) ? Range{0, 1} : Range{1, kMaxWebPort};
}

}  // namespace

bool WebNumberFromValue(const wchar_t* name, DWORD type, std::span<const uint8_t> data,
                        int& number, std::string& error) {
  const Range range = RangeOf(name);
  uint64_t value = 0;
  bool valid = false;
  if (type == REG_DWORD && data.size() == 4) {
    for (int i = 3; i >= 0; --i) value = (value << 8) | data[static_cast<size_t>(i)];
    valid = true;
  } else if (type == REG_SZ) {
    const std::u16string text = Utf16FromBytes(data);
    valid = !text.empty();
    for (char16_t unit : text) {
      if (unit < u'0' || unit > u'9') valid = false;
      if (value <= range.high) value = value * 10 + static_cast<uint64_t>(unit - u'0');
    }
  }
  if (!valid || value < range.low || value > range.high) {
    error = "the registry value " + ValueName(name) + " is not valid; it must be a REG_DWORD or " +
            "REG_SZ decimal digits from " + std::to_string(range.low) + " to " +
            std::to_string(range.high);
    return false;
  }
  number = static_cast<int>(value);
  return true;
}

bool WebRootFromValue(DWORD type, std::span<const uint8_t> data, std::string& root,
                      std::string& error) {
  const std::string text = type == REG_SZ ? WideToUtf8(Utf16ToWide(Utf16FromBytes(data))) : "";
  if (text.empty() || text.front() != '/') {
    error = "the registry value " + ValueName(kWebRootValue) +
            " is not valid; it must be a REG_SZ absolute folder";
    return false;
  }
  root = text;
  return true;
}

std::string WebValueProblem(std::wstring_view name, DWORD type, std::span<const uint8_t> data) {
  std::string error;
  int number = 0;
  std::string root;
  // The program names the value as the rules spell it, whatever was typed.
  if (EqualsIgnoringCase(name, kWebEnabledValue)) {
    WebNumberFromValue(kWebEnabledValue, type, data, number, error);
  }
  if (EqualsIgnoringCase(name, kWebPortValue)) {
    WebNumberFromValue(kWebPortValue, type, data, number, error);
  }
  if (EqualsIgnoringCase(name, kWebRootValue)) WebRootFromValue(type, data, root, error);
  return error;
}

}  // namespace platform
