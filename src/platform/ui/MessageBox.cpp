#include "platform/ui/MessageBox.h"

#include <cstdio>
#include <mutex>

#include "platform/text/Text.h"

namespace platform {

namespace {
std::mutex gMutex;
std::vector<MessageBoxRecord> gRecords;
}  // namespace

int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type) {
  MessageBoxRecord record{text ? text : L"", caption ? caption : L"", type, owner != nullptr};
  std::fprintf(stderr, "[%s] %s\n", WideToUtf8(record.caption).c_str(),
               WideToUtf8(record.text).c_str());
  std::lock_guard lock(gMutex);
  gRecords.push_back(std::move(record));
  return IDOK;
}

std::vector<MessageBoxRecord> RecordedMessageBoxes() {
  std::lock_guard lock(gMutex);
  return gRecords;
}

void ClearRecordedMessageBoxes() {
  std::lock_guard lock(gMutex);
  gRecords.clear();
}

}  // namespace platform
