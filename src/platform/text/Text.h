// Conversions at the edges: the log and message boxes take wide texts, the
// rest of the system keeps 8-bit texts (the device's ANSI code page is UTF-8).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string WideToUtf8(std::wstring_view text);
// The same into `out`, for texts made often (log records): returns the
// length of the UTF-8 form, which is all in `out` when it is no longer than
// out.size().
size_t WideToUtf8Into(std::wstring_view text, std::span<char> out);
std::wstring Utf8ToWide(std::string_view text);
// UTF-16 for data stored as UTF-16 (registry texts); wchar_t is 32 bits here.
// What is no character (a lone surrogate, beyond U+10FFFF) becomes U+FFFD.
std::u16string WideToUtf16(std::wstring_view text);
// The reverse: surrogate pairs joined, a lone surrogate becomes U+FFFD.
std::wstring Utf16ToWide(std::u16string_view text);
// REG_SZ data as the registry holds text: UTF-16 little-endian and one zero unit.
std::vector<uint8_t> Utf16zBytes(std::u16string_view text);
// REG_SZ data read back: its units up to the first zero unit or the end; an
// odd last byte is no unit.
std::u16string Utf16FromBytes(std::span<const uint8_t> data);

// Whether two names are the same but for case, as registry value names
// and module names compare.
bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b);

// printf-style formatting into a wide text. The format is always a literal of
// the caller's; data goes in as arguments only. Empty when it cannot be
// formatted (an argument that is no valid character).
std::wstring FormatWV(const wchar_t* format, va_list args);
// The same into `out` (terminated): the count of characters, or -1 when the
// text does not fit or cannot be formatted. `args` is left for another try.
int FormatWInto(std::span<wchar_t> out, const wchar_t* format, va_list args);

}  // namespace platform
