#include "log/DebugLog.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/fs/HostFile.h"
#include "platform/kernel/DebugOutput.h"
#include "platform/text/Text.h"

namespace quillora {

std::atomic<uint8_t> gDebugLogFlag{1};

namespace {

struct StreamCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// The stream is swapped only by open and close; writers take it under the
// lock so that a close cannot pull the stream from under a write, and so that
// the byte count and the last record stay one step with the write.
std::mutex gStreamMutex;
Stream gStream;
size_t gLimit = kDebugLogLimit;    // of the open stream
size_t gWritten = 0;               // bytes since the open
bool gFull = false;                // the last record has been written
size_t gNextLimit = kDebugLogLimit;

void NotifyDebugOutput(const wchar_t* text, const wchar_t* /*caption*/) {
  platform::NKDbgPrintfW(L"%s\n", text);
}
std::atomic<DebugLogNotifier> gNotifier{NotifyDebugOutput};

// Longer records take the allocating path.
constexpr size_t kStackRecordChars = 512;

void WriteLocked(std::string_view bytes) {
  // An unbuffered stream hands the whole record to one write.
  std::fwrite(bytes.data(), 1, bytes.size(), gStream.get());
  gWritten += bytes.size();
}

}  // namespace

void DebugOpenPath(const std::string& path) {
  if (!gDebugLogFlag) return;
  // Private: the records hold the peers' addresses.
  Stream stream(platform::OpenPrivateForWriting(path));
  if (!stream) {
    // The stream is empty after a failed open, so nothing goes on into a
    // file opened before.
    {
      std::lock_guard lock(gStreamMutex);
      gStream.reset();
    }
    gNotifier.load()(L"File open failed", L"Tessaline");
    return;
  }
  std::setvbuf(stream.get(), nullptr, _IONBF, 0);
  std::lock_guard lock(gStreamMutex);
  gStream = std::move(stream);
  gLimit = gNextLimit;
  gWritten = 0;
  gFull = false;
}

void DebugOpen() { DebugOpenPath(kDebugLogFileName); }

void SetDebugLogNotifier(DebugLogNotifier notifier) {
  gNotifier = notifier != nullptr ? notifier : NotifyDebugOutput;
}

namespace {
void PrintBytes(std::string_view bytes) {
  std::lock_guard lock(gStreamMutex);
  if (!gStream || gFull) return;
  if (bytes.size() > gLimit - gWritten) {
    // The last record may run past the limit by its own few bytes.
    WriteLocked(platform::WideToUtf8(kDebugLogFullRecord));
    gFull = true;
    return;
  }
  WriteLocked(bytes);
}
}  // namespace

void DebugPrint(std::wstring_view text) {
  if (!gDebugLogFlag) return;
  std::array<char, kStackRecordChars * 4> bytes;
  const size_t length = platform::WideToUtf8Into(text, bytes);
  if (length <= bytes.size()) {
    PrintBytes({bytes.data(), length});
  } else {
    PrintBytes(platform::WideToUtf8(text));
  }
}

void DebugPrint(const wchar_t* text) {
  // Tested first: with the log off a record costs nothing.
  if (text && gDebugLogFlag) DebugPrint(std::wstring_view(text));
}

void DebugPrintf(const wchar_t* format, ...) {
  if (!gDebugLogFlag) return;
  va_list args;
  va_start(args, format);
  std::array<wchar_t, kStackRecordChars> text;
  const int length = platform::FormatWInto(text, format, args);
  if (length >= 0) {
    va_end(args);
    if (length > 0) DebugPrint(std::wstring_view(text.data(), static_cast<size_t>(length)));
    return;
  }
  const std::wstring longer = platform::FormatWV(format, args);
  va_end(args);
  if (!longer.empty()) DebugPrint(longer);
}

void DebugClose() {
  if (!gDebugLogFlag) return;
  std::lock_guard lock(gStreamMutex);
  gStream.reset();
}

void SetDebugLogLimit(size_t bytes) {
  std::lock_guard lock(gStreamMutex);
  gNextLimit = bytes;
}

std::wstring PrintableBytes(std::span<const char> bytes) {
  constexpr unsigned char kFirstPrintable = 0x20, kLastPrintable = 0x7E;
  constexpr const wchar_t* kHex = L"0123456789ABCDEF";
  std::wstring text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= kFirstPrintable && byte <= kLastPrintable) {
      text += static_cast<wchar_t>(byte);
    } else {
      text += L"\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    }
  }
  return text;
}

}  // namespace quillora
