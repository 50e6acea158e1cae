#include "platform/kernel/DebugOutput.h"

#include <syslog.h>

#include <cstdarg>
#include <mutex>

#include "platform/text/Text.h"

namespace platform {

namespace {

std::mutex gMutex;
std::vector<std::wstring> gLines;

std::wstring Format(const wchar_t* format, va_list arguments) {
  std::wstring out;
  for (const wchar_t* p = format; *p != L'\0'; ++p) {
    if (*p != L'%' || p[1] == L'\0') {
      out += *p;
      continue;
    }
    switch (*++p) {
      case L's': {
        const wchar_t* text = va_arg(arguments, const wchar_t*);
        out += text != nullptr ? text : L"(null)";
        break;
      }
      case L'd': out += std::to_wstring(va_arg(arguments, int)); break;
      case L'u': out += std::to_wstring(va_arg(arguments, unsigned)); break;
      case L'%': out += L'%'; break;
      default:
        out += L'%';
        out += *p;
        break;
    }
  }
  return out;
}

}  // namespace

void NKDbgPrintfW(const wchar_t* format, ...) {
  if (format == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  std::wstring line = Format(format, arguments);
  va_end(arguments);
  {
    std::lock_guard lock(gMutex);
    gLines.push_back(line);
  }
  // syslog adds its own line end.
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  ::openlog("quillora", LOG_PID | LOG_NDELAY, LOG_USER);
  ::syslog(LOG_DEBUG, "%s", WideToUtf8(line).c_str());
}

std::vector<std::wstring> RecordedDebugOutput() {
  std::lock_guard lock(gMutex);
  return gLines;
}

void ClearRecordedDebugOutput() {
  std::lock_guard lock(gMutex);
  gLines.clear();
}

}  // namespace platform
