// The kernel debug output (NKDbgPrintfW): each line goes to syslog under the
// name "quillora", and the latest are kept for tests. A burst of lines is let
// through, then only so many a second; what is dropped is counted and told
// in the next line that passes, so a flood cannot fill the journal.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// The device's own format rules: %s takes a wide text, %d an int, %u an
// unsigned, %% a percent sign; nothing else is a conversion. The format is
// always the program's own, never outside text.
void NKDbgPrintfW(const wchar_t* format, ...);

struct DebugOutputLimits {
  // Lines that may go out at once; after them, one each `interval`.
  int burst = 100;
  std::chrono::milliseconds interval{100};
};

// A token bucket over lines: `burst` tokens, one more each `interval`.
class LineRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LineRateLimit(const DebugOutputLimits& limits = {}, Clock::time_point start = {});
  // True when a line may go out at `now`; otherwise it is counted as dropped.
  bool Take(Clock::time_point now);
  // The lines dropped since the last call; the count starts again from 0.
  unsigned TakeDropped();
  // New limits with a full bucket; the count of dropped lines stays.
  void SetLimits(const DebugOutputLimits& newLimits, Clock::time_point now);

 private:
  DebugOutputLimits limits;
  int tokens = 0;
  Clock::time_point refilled;
  unsigned dropped = 0;
};

// Replaces the limits of NKDbgPrintfW (with a full bucket); tests lower them.
// Lines already dropped are still told.
void SetDebugOutputLimits(const DebugOutputLimits& limits);

// The lines that went out in this process (the latest kRecordedDebugLines),
// formatted; and forgetting them.
inline constexpr std::size_t kRecordedDebugLines = 1024;
std::vector<std::wstring> RecordedDebugOutput();
void ClearRecordedDebugOutput();

}  // namespace platform
