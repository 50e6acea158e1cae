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
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Handles.h"
#include "platform/display/WebSettings.h"
#include "server/ServerSettings.h"
#include "shell/SettingsRules.h"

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


// The record handed to the server's Start. Its passwordUnusable is set when
// the stored password was sealed but cannot be opened (another user's key, a
// changed value), or was not read at all: the server then refuses every VNC
// Authentication response until a new password is saved.
extern ServerSettings gSettings;
// The browser viewer's settings (HKLM\System\Web), read once at the
// program's start; a server started without them serves no web port.
extern std::optional<platform::WebSettings> gWebSettings;
// The update mode ("Updates" under HKLM\System\Display), read once at the
// program's start too; a server started without it sends whole screens.
extern std::optional<UpdateMode> gUpdates;
// `settings` with those of HKLM\System that were read: the web port's of
// gWebSettings and the update mode of gUpdates.
ServerSettings WithSystemSettings(ServerSettings settings);
// The update mode as stored now, by the rules of the program's start;
// nothing, with `error` naming the value, when it cannot be taken.
std::optional<UpdateMode> ReadStoredUpdates(std::string& error);

// The first `count` characters of a dialog's field (fewer when it holds fewer).
std::wstring FieldChars(platform::HWND dialog, int id, size_t count);

// Takes the main dialog's values into the record and the log flag and stores
// them. True when every value was written. A stored password that cannot be
// unprotected is replaced only by one typed into the field: an empty field
// leaves it stored, and VNC Authentication refusing every response.
bool SaveConfiguration(platform::HWND dialog);
// Whether the Display field's number gives a TCP port (DisplayRangeProblem);
// when it does not, a box says so and what the number must be. A save checks
// it first and writes nothing when it fails.
bool DisplayFieldInRange(platform::HWND dialog);
// Stores the record and the given log state. The first failure shows its
// message box and ends the write; what was written before it stays. The
// password is not written while it is unusable (see gSettings).
bool WriteConfiguration(bool logOn);

// What a load of the stored settings found.
enum class LoadOutcome {
  kLoaded,   // every value read whole
  kNoKey,    // no settings key at all: a first run
  kDamaged,  // a key that cannot be read whole
};
struct LoadResult {
  LoadOutcome outcome = LoadOutcome::kLoaded;
  // kDamaged: every value that is wrong and how ("\"ufreq\" is missing"), or
  // why the key cannot be read, separated by "; ".
  std::wstring problems;
  // kDamaged: the hive itself (or the key in it) cannot be read, rather than
  // some of its values.
  bool keyUnreadable = false;
};
// Reads the stored values into the record and the log flag and shows them in
// those of the dialog's controls it has (null: none). Nothing is written, and
// no key is made. Every value that is there whole is applied: numbers are
// REG_SZ of whole UTF-16 units, "sname" REG_SZ, "password" REG_BINARY
// (sealed) or REG_SZ (the earlier plain form). The record fails closed:
// "security" is 2 unless it was read as 1 (a stored number other than 1 or
// 2 is taken as 2, with a record naming it), and a password that was not
// read leaves the password unusable.
// kNone leaves those records (and the unusable password's) to a later load:
// for the reads the program makes before the dialog loads the settings.
enum class LoadRecords { kMade, kNone };
LoadResult ReadConfiguration(platform::HWND dialog, LoadRecords records = LoadRecords::kMade);
// ReadConfiguration's outcome is kLoaded.
bool LoadConfiguration(platform::HWND dialog);
// The dialog initialisation's load. Only a true first run (no key) stores
// the defaults and shows them; a damaged key is reported (debug log, kernel
// debug output) and left as it is, the record keeping what could be read.
LoadResult LoadOrStoreDefaults(platform::HWND dialog);

// Says what a damaged key's problems are, in the debug log and the kernel
// debug output (LoadOrStoreDefaults does so itself).
void SayDamagedSettings(const std::wstring& problems);

// What to say wherever a user looks while the server asks no password:
// that any viewer reaching `port` (or the browser viewer's `webPort`, when
// it is not 0) gets in, and how to set a password.
std::wstring NoPasswordWarning(int port, int webPort = 0);
// Run by each Start with the settings it took: says NoPasswordWarning in the
// kernel debug output, and on standard error when that is not a terminal (a
// service run), if `settings` ask no password.
void WarnWhenNoPassword(const ServerSettings& settings, int port, int webPort = 0);
// Whether the last Start asked no password; from any thread.
bool StartedWithoutPassword();
// The status line's short form of NoPasswordWarning.
inline constexpr const wchar_t* kNoPasswordStatus =
    L"NO PASSWORD: any viewer gets in. Set one: Enter, tick \"Password:\", type it, Ok.";

// 8-bit data: up to the first zero byte or the end of the data.
std::string AnsiFromRegData(std::span<const uint8_t> data);

}  // namespace quillora
