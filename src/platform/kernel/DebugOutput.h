// The kernel debug output (NKDbgPrintfW): each line goes to syslog under the
// name "quillora", and is kept for tests.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The device's own format rules: %s takes a wide text, %d an int, %u an
// unsigned, %% a percent sign; nothing else is a conversion. The format is
// always the program's own, never outside text.
void NKDbgPrintfW(const wchar_t* format, ...);

// The lines written so far in this process, formatted; and forgetting them.
std::vector<std::wstring> RecordedDebugOutput();
void ClearRecordedDebugOutput();

}  // namespace platform
