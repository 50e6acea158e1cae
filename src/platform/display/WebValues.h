// The rules for the values under HKEY_LOCAL_MACHINE\System\Web, beside the
// display's in the library that links the registry alone: quillora-reg
// checks a value with the same rules, and the same words, as the program
// reading it at start (see WebSettings.h for the values).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Types.h"

namespace platform {

inline constexpr const wchar_t* kWebKey = L"System\\Web";
// The key as messages name it, and its three values.
inline constexpr const char* kWebKeyShown = "HKLM\\System\\Web";
inline constexpr const wchar_t* kWebEnabledValue = L"Enabled";
inline constexpr const wchar_t* kWebPortValue = L"Port";
inline constexpr const wchar_t* kWebRootValue = L"Root";
inline constexpr const char* kDefaultWebRoot = "/usr/share/novnc";
inline constexpr uint64_t kMaxWebPort = 65535;

// "Enabled" (0 or 1) or "Port" (1 to 65535) as stored, `name` as the rules
// spell it: REG_DWORD, or REG_SZ decimal digits. False with `error` naming the
// value and what it must be.
bool WebNumberFromValue(const wchar_t* name, DWORD type, std::span<const uint8_t> data,
                        int& number, std::string& error);
// "Root" as stored: a REG_SZ absolute folder.
bool WebRootFromValue(DWORD type, std::span<const uint8_t> data, std::string& root,
                      std::string& error);

// What is wrong with a value stored under kWebKey, in the words a program
// reading it says; empty when nothing is, or when `name` (any case) is none
// of the three.
std::string WebValueProblem(std::wstring_view name, DWORD type, std::span<const uint8_t> data);

}  // namespace platform
