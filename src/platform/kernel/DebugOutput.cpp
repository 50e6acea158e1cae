#include "platform/kernel/DebugOutput.h"

#include <syslog.h>

#include <algorithm>
#include <cstdarg>
#include <deque>
#include <mutex>

#include "platform/text/Text.h"

namespace platform {

namespace {

std::mutex gMutex;
std::deque<std::wstring> gLines;
LineRateLimit gLimit{DebugOutputLimits{}, LineRateLimit::Clock::now()};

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

// Under gMutex.
void Emit(std::wstring line) {
  gLines.push_back(line);
  if (gLines.size() > kRecordedDebugLines) gLines.pop_front();
  // syslog adds its own line end.
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  ::openlog("quillora", LOG_PID | LOG_NDELAY, LOG_USER);
  ::syslog(LOG_DEBUG, "%s", WideToUtf8(line).c_str());
}

}  // namespace

LineRateLimit::LineRateLimit(const DebugOutputLimits& newLimits, Clock::time_point start) {
  SetLimits(newLimits, start);
}

void LineRateLimit::SetLimits(const DebugOutputLimits& newLimits, Clock::time_point now) {
  limits = newLimits;
  limits.burst = std::max(limits.burst, 1);
  if (limits.interval.count() <= 0) limits.interval = std::chrono::milliseconds(1);
  tokens = limits.burst;
  refilled = now;
}

bool LineRateLimit::Take(Clock::time_point now) {
  if (now > refilled) {
    const auto earned = (now - refilled) / limits.interval;
    if (earned >= limits.burst - tokens) {
      // Full again: time spent full earns nothing.
      tokens = limits.burst;
      refilled = now;
    } else if (earned > 0) {
      tokens += static_cast<int>(earned);
      refilled += earned * limits.interval;
    }
  }
  if (tokens > 0) {
    --tokens;
    return true;
  }
  ++dropped;
  return false;
}

unsigned LineRateLimit::TakeDropped() {
  const unsigned n = dropped;
  dropped = 0;
  return n;
}

void SetDebugOutputLimits(const DebugOutputLimits& limits) {
  std::lock_guard lock(gMutex);
  gLimit.SetLimits(limits, LineRateLimit::Clock::now());
}

void NKDbgPrintfW(const wchar_t* format, ...) {
  if (format == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  std::wstring line = Format(format, arguments);
  va_end(arguments);
  // One lock for the limit and the write, so that the note of dropped lines
  // always comes just before the line that follows them.
  std::lock_guard lock(gMutex);
  if (!gLimit.Take(LineRateLimit::Clock::now())) return;
  if (const unsigned dropped = gLimit.TakeDropped(); dropped > 0) {
    Emit(L"(" + std::to_wstring(dropped) + L" debug lines dropped: too many at once)\n");
  }
  Emit(std::move(line));
}

std::vector<std::wstring> RecordedDebugOutput() {
  std::lock_guard lock(gMutex);
  return {gLines.begin(), gLines.end()};
}

void ClearRecordedDebugOutput() {
  std::lock_guard lock(gMutex);
  gLines.clear();
}

}  // namespace platform
