// The settings store: the program's one settings record, its key in the
// registry and the routines that move it between the registry, the record and
// the main dialog's controls. All of it runs on the user-interface thread.
//
// HKLM\Software\Tessaline holds seven values. The numbers are REG_SZ as UTF-16
// decimal text with one zero unit; "sname" is REG_SZ too but holds the name's
// 8-bit characters and one zero byte (stored data depends on that, so it is
// kept); "password" is REG_BINARY, sealed with the data-protection calls.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Handles.h"
#include "server/ServerSettings.h"

namespace quillora {

// The main dialog's controls the settings show in.
inline constexpr int kNameField = 1001;
inline constexpr int kPasswordField = 1002;
inline constexpr int kDisplayField = 1003;
inline constexpr int kEncodingList = 114;
inline constexpr int kLogCheck = 117;
inline constexpr int kPasswordCheck = 118;

// How many characters of a field a save takes.
inline constexpr size_t kNameChars = 10;
inline constexpr size_t kDisplayChars = 9;
inline constexpr size_t kPasswordChars = 16;

inline constexpr const wchar_t* kSettingsKey = L"Software\\Tessaline";

// The record handed to the server's Start. Its passwordUnusable is set when
// the stored password was sealed but cannot be opened (another user's key, a
// changed value): the server then refuses every VNC Authentication response
// until a new password is saved.
extern ServerSettings gSettings;

// The first `count` characters of a dialog's field (fewer when it holds fewer).
std::wstring FieldChars(platform::HWND dialog, int id, size_t count);

// Takes the main dialog's values into the record and the log flag and stores
// them. True when every value was written.
bool SaveConfiguration(platform::HWND dialog);
// Stores the record and the given log state. The first failure shows its
// message box and ends the write; what was written before it stays.
bool WriteConfiguration(bool logOn);
// Reads the stored values into the record and the log flag and shows them in
// those of the dialog's controls it has (null: none). False at the first
// value that is missing; the values before it stay applied.
bool LoadConfiguration(platform::HWND dialog);
// The dialog initialisation's load: the stored settings, or, when any value
// is missing, the defaults stored and shown.
void LoadOrStoreDefaults(platform::HWND dialog);

// The reading rules, for the values and the Display field: blanks skipped, an
// optional sign, decimal digits up to the first other character; no digits
// give 0. No range check: the number wraps as a 32-bit one.
int32_t ParseDecimal(std::u16string_view text);
// 8-bit data: up to the first zero byte or the end of the data.
std::string AnsiFromRegData(std::span<const uint8_t> data);

}  // namespace quillora
