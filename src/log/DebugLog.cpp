#include "log/DebugLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"

namespace quillora {

std::atomic<uint8_t> gDebugLogFlag{1};

namespace {
// The stream is swapped only by open and close; writers take it under the
// lock so that a close cannot pull the stream from under a write.
std::mutex gStreamMutex;
std::FILE* gStream = nullptr;
}  // namespace

void DebugOpenPath(const std::string& path) {
  if (!gDebugLogFlag) return;
  std::FILE* stream = std::fopen(path.c_str(), "w");
  if (!stream) {
    platform::MessageBoxW(nullptr, L"File open failed", L"Tessaline", platform::MB_OK);
    return;
  }
  std::lock_guard lock(gStreamMutex);
  if (gStream) std::fclose(gStream);
  gStream = stream;
}

void DebugOpen() { DebugOpenPath(kDebugLogFileName); }

void DebugPrint(const std::wstring& text) {
  if (!gDebugLogFlag) return;
  const std::string bytes = platform::WideToUtf8(text);
  std::lock_guard lock(gStreamMutex);
  if (gStream) std::fwrite(bytes.data(), 1, bytes.size(), gStream);
}

void DebugPrint(const wchar_t* text) {
  if (text) DebugPrint(std::wstring(text));
}

void DebugPrintf(const wchar_t* format, ...) {
  if (!gDebugLogFlag) return;
  va_list args;
  va_start(args, format);
  const std::wstring text = platform::FormatWV(format, args);
  va_end(args);
  if (!text.empty()) DebugPrint(text);
}

void DebugClose() {
  if (!gDebugLogFlag) return;
  std::lock_guard lock(gStreamMutex);
  if (gStream) std::fclose(gStream);
  gStream = nullptr;
}

void DebugFlush() {
  std::lock_guard lock(gStreamMutex);
  if (gStream) std::fflush(gStream);
}

}  // namespace quillora
