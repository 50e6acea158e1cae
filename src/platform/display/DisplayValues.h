// The rules for the values under HKEY_LOCAL_MACHINE\System\Display, in a
// library of their own that links the registry alone: quillora-reg checks a
// value with the same rules, and the same words, as a program reading it at
// start (see DisplaySettings.h for the values).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Types.h"

namespace platform {

inline constexpr const wchar_t* kDisplayKey = L"System\\Display";
// The key as messages name it, and its four values.
inline constexpr const char* kDisplayKeyShown = "HKLM\\System\\Display";
inline constexpr const wchar_t* kBackendValue = L"Backend";
inline constexpr const wchar_t* kWidthValue = L"Width";
inline constexpr const wchar_t* kHeightValue = L"Height";
inline constexpr const wchar_t* kUpdatesValue = L"Updates";
inline constexpr int kVirtualMaxSide = 8192;

enum class DeviceKind { kAuto, kVirtual, kX11, kFbdev };

// What an update of the screen carries: the whole screen ("screen"), or only
// what changed since a viewer's last update ("changed"). The server's own
// type mirrors it; the layer below the server cannot name that one.
enum class DisplayUpdates { kScreen, kChanged };

// "auto", "virtual", "x11" or "fbdev"; nothing for any other text.
std::optional<DeviceKind> ParseDeviceKind(std::string_view text);
const char* DeviceKindName(DeviceKind kind);

// "Backend" as stored: its kind, or false with `error` naming the value,
// what it holds and what it must be.
bool BackendFromValue(DWORD type, std::span<const uint8_t> data, DeviceKind& kind,
                      std::string& error);
// "Updates" as stored: REG_SZ "screen" or "changed" in any case, or false
// with `error` as for "Backend".
bool UpdatesFromValue(DWORD type, std::span<const uint8_t> data, DisplayUpdates& updates,
                      std::string& error);
const char* DisplayUpdatesName(DisplayUpdates updates);
// "Width" or "Height" (`name`) as stored: the side, or false with `error`.
bool SideFromValue(const wchar_t* name, DWORD type, std::span<const uint8_t> data, int& side,
                   std::string& error);

// What is wrong with a value stored under kDisplayKey, in the words a
// program reading it says; empty when nothing is, or when `name` (any case)
// is none of the four.
std::string DisplayValueProblem(std::wstring_view name, DWORD type,
                                std::span<const uint8_t> data);

}  // namespace platform
