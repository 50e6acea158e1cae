// The debug log: one text file, "Quillora.txt" in the working directory,
// written while the log flag is on. Records are whole wide texts written
// unchanged (UTF-8 in the file); nothing reads the file back.
//
// Each record goes to the file in one write as it is made, with no buffer in
// between, so the file can be watched while the program runs and a crash
// loses nothing already logged.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillora {

// The log flag; on until the settings say otherwise.
extern std::atomic<uint8_t> gDebugLogFlag;

inline constexpr const char* kDebugLogFileName = "Quillora.txt";

// Bytes one opening of the log takes at most before its last record: every
// pointer message adds a record, and the program runs for days.
inline constexpr size_t kDebugLogLimit = size_t{64} * 1024 * 1024;

// The last record a full log gets; nothing follows it until DebugOpen.
inline constexpr const wchar_t* kDebugLogFullRecord =
    L"#99 Debug log full: no further records until it is opened again\n";

// Opens (creates or empties) the log when the flag is on, mode 0600. Only the
// program's one instance opens it (a second start leaves it alone). A failure shows
// "File open failed" and leaves the log closed.
void DebugOpen();
// Writes the text as it stands: a '%' in it is a '%'.
// Records of the update path (up to a few hundred characters) cost no
// allocation: they are formatted and converted on the stack.
void DebugPrint(const wchar_t* text);
void DebugPrint(std::wstring_view text);
// Formats a record from a literal format of the caller's and writes it.
void DebugPrintf(const wchar_t* format, ...);
// Closes the log when the flag is on.
void DebugClose();

// Bytes from a peer as they may stand in a record: printable ASCII (0x20 to
// 0x7E) unchanged, every other byte as \xNN, so no peer can end a record
// early or write a line of its own.
std::wstring PrintableBytes(std::span<const char> bytes);

// How the log tells of a file it cannot open ("File open failed"): the log
// stands below the dialogs, so the shell installs the message box at start;
// until then, and with nullptr, the notice goes to the kernel debug output.
using DebugLogNotifier = void (*)(const wchar_t* text, const wchar_t* caption);
void SetDebugLogNotifier(DebugLogNotifier notifier);

// For tests and tools: open a log at another path, and lower the limit of
// what one opening may take (it applies from the next open on).
void DebugOpenPath(const std::string& path);
void SetDebugLogLimit(size_t bytes);

}  // namespace quillora
