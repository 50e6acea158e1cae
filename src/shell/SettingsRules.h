// The rules a stored or typed setting of HKLM\Software\Tessaline must meet,
// in a library of their own that links nothing but the platform core, so that
// quillora-reg checks a value with the very rules the program applies at
// start, and says what is wrong in the same words.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillora {

// The settings key under HKEY_LOCAL_MACHINE.
inline constexpr const wchar_t* kSettingsKey = L"Software\\Tessaline";

// The reading rules, for the values and the Display field: blanks skipped, an
// optional sign, decimal digits up to the first other character; no digits
// give 0. No range check: the number wraps as a 32-bit one.
int32_t ParseDecimal(std::u16string_view text);

// Empty when the display number's port (5900 + display) is a TCP port, 1 to
// 65535, or is 0 (display -5900: a port the system chooses, which the tests
// use); else what the number must be.
std::wstring DisplayRangeProblem(int32_t display);

// What is wrong with a stored value of the settings key, in the words the
// settings load reports it ("\"port\" holds 70000: ..."); empty when nothing
// is, or when the rules say nothing about `name`. The data is read as the
// load reads it, whatever its type.
std::wstring StoredSettingProblem(std::wstring_view name, std::span<const uint8_t> data);

}  // namespace quillora
