// The debug log: one text file, "Quillora.txt" in the working directory,
// written while the log flag is on. Records are whole wide texts written
// unchanged (UTF-8 in the file); nothing reads the file back.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quillora {

// The log flag; on until the settings say otherwise.
extern std::atomic<uint8_t> gDebugLogFlag;

inline constexpr const char* kDebugLogFileName = "Quillora.txt";

// Opens (creates or empties) the log when the flag is on. A failure shows
// "File open failed" and leaves the log closed.
void DebugOpen();
// Writes the text as it stands: a '%' in it is a '%'.
void DebugPrint(const wchar_t* text);
void DebugPrint(const std::wstring& text);
// Formats a record from a literal format of the caller's and writes it.
void DebugPrintf(const wchar_t* format, ...);
// Closes the log when the flag is on.
void DebugClose();

// For tests and tools: open a log at another path, and push buffered records
// to the file.
void DebugOpenPath(const std::string& path);
void DebugFlush();

}  // namespace quillora
