#include "platform/display/DisplayValues.h"

#include "platform/registry/Registry.h"
#include "platform/text/Text.h"

namespace platform {
namespace {

constexpr const char* kKeyName = kDisplayKeyShown;
constexpr const wchar_t* kBackend = kBackendValue;
constexpr const wchar_t* kWidth = kWidthValue;
constexpr const wchar_t* kHeight = kHeightValue;
constexpr const wchar_t* kUpdates = kUpdatesValue;
// What an error message shows of a stored text at most.
constexpr size_t kShownChars = 64;

std::string ValueName(const wchar_t* name) {
  return std::string(kKeyName) + "\\" + WideToUtf8(name);
}

std::string TypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK: return "REG_LINK";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
  }
  return "value of type " + std::to_string(type);
}

std::string Quoted(const std::u16string& text) {
  std::string shown = WideToUtf8(Utf16ToWide(text.substr(0, kShownChars)));
  if (text.size() > kShownChars) shown += "...";
  return "\"" + shown + "\"";
}

std::string Holds(const wchar_t* name, const std::string& what, const std::string& wanted) {
  return "the registry value " + ValueName(name) + " holds " + what + "; it must be " + wanted;
}

bool InRange(uint64_t side) { return side >= 1 && side <= kVirtualMaxSide; }

// The text in lower case when it is all ASCII; empty otherwise, which no
// name of the rules is.
std::string LowerAscii(const std::u16string& text) {
  std::string lower;
  for (char16_t unit : text) {
    if (unit >= 0x80) return {};
    const auto c = static_cast<char>(unit);
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower;
}

std::optional<DisplayUpdates> ParseDisplayUpdates(std::string_view text) {
  if (text == "screen") return DisplayUpdates::kScreen;
  if (text == "changed") return DisplayUpdates::kChanged;
  return std::nullopt;
}

}  // namespace

std::optional<DeviceKind> ParseDeviceKind(std::string_view text) {
  if (text == "auto") return DeviceKind::kAuto;
  if (text == "virtual") return DeviceKind::kVirtual;
  if (text == "x11") return DeviceKind::kX11;
  if (text == "fbdev") return DeviceKind::kFbdev;
  return std::nullopt;
}

const char* DeviceKindName(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::kAuto: return "auto";
    case DeviceKind::kVirtual: return "virtual";
    case DeviceKind::kX11: return "x11";
    case DeviceKind::kFbdev: return "fbdev";
  }
  return "?";
}

bool BackendFromValue(DWORD type, std::span<const uint8_t> data, DeviceKind& kind,
                      std::string& error) {
  const std::string wanted = "REG_SZ text \"auto\", \"virtual\", \"x11\" or \"fbdev\"";
  if (type != REG_SZ) {
    error = Holds(kBackend, "a " + TypeName(type), wanted);
    return false;
  }
  const std::u16string text = Utf16FromBytes(data);
  const auto parsed = ParseDeviceKind(LowerAscii(text));
  if (!parsed) {
    error = Holds(kBackend, Quoted(text), wanted);
    return false;
  }
  kind = *parsed;
  return true;
}

bool UpdatesFromValue(DWORD type, std::span<const uint8_t> data, DisplayUpdates& updates,
                      std::string& error) {
  const std::string wanted = "REG_SZ text \"screen\" or \"changed\"";
  if (type != REG_SZ) {
    error = Holds(kUpdates, "a " + TypeName(type), wanted);
    return false;
  }
  const std::u16string text = Utf16FromBytes(data);
  const auto parsed = ParseDisplayUpdates(LowerAscii(text));
  if (!parsed) {
    error = Holds(kUpdates, Quoted(text), wanted);
    return false;
  }
  updates = *parsed;
  return true;
}

const char* DisplayUpdatesName(DisplayUpdates updates) {
  return updates == DisplayUpdates::kChanged ? "changed" : "screen";
}

bool SideFromValue(const wchar_t* name, DWORD type, std::span<const uint8_t> data, int& side,
                   std::string& error) {
  const std::string wanted =
      "a REG_DWORD or REG_SZ decimal digits from 1 to " + std::to_string(kVirtualMaxSide);
  uint64_t number = 0;
  if (type == REG_DWORD) {
    if (data.size() != 4) {
      error = Holds(name, "a REG_DWORD of " + std::to_string(data.size()) + " bytes", wanted);
      return false;
    }
    for (int i = 3; i >= 0; --i) number = (number << 8) | data[static_cast<size_t>(i)];
    if (!InRange(number)) {
      error = Holds(name, std::to_string(number), wanted);
      return false;
    }
  } else if (type == REG_SZ) {
    const std::u16string text = Utf16FromBytes(data);
    bool digits = !text.empty();
    for (char16_t unit : text) {
      if (unit < u'0' || unit > u'9') {
        digits = false;
        break;
      }
      // Capped: what is past the bound is out of range however long it goes on.
      if (number <= kVirtualMaxSide) number = number * 10 + static_cast<uint64_t>(unit - u'0');
    }
    if (!digits || !InRange(number)) {
      error = Holds(name, Quoted(text), wanted);
      return false;
    }
  } else {
    error = Holds(name, "a " + TypeName(type), wanted);
    return false;
  }
  side = static_cast<int>(number);
  return true;
}

std::string DisplayValueProblem(std::wstring_view name, DWORD type,
                                std::span<const uint8_t> data) {
  std::string error;
  DeviceKind kind = DeviceKind::kAuto;
  int side = 0;
  DisplayUpdates updates = DisplayUpdates::kScreen;
  if (EqualsIgnoringCase(name, kBackend)) BackendFromValue(type, data, kind, error);
  if (EqualsIgnoringCase(name, kUpdates)) UpdatesFromValue(type, data, updates, error);
  // The program names the value as the rules spell it, whatever was typed.
  if (EqualsIgnoringCase(name, kWidth)) SideFromValue(kWidth, type, data, side, error);
  if (EqualsIgnoringCase(name, kHeight)) SideFromValue(kHeight, type, data, side, error);
  return error;
}

}  // namespace platform
