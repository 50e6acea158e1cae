#include "platform/ui/MessageBox.h"

#include <cstdio>
#include <mutex>

#include "platform/text/Text.h"
#include "platform/ui/ModalBox.h"

namespace platform {

namespace {
std::mutex gMutex;
std::vector<MessageBoxRecord> gRecords;
}  // namespace

int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type) {
  MessageBoxRecord record{text ? text : L"", caption ? caption : L"", type, owner != nullptr};
  {
    std::lock_guard lock(gMutex);
    gRecords.push_back(record);
  }
  // On the thread of a running dialog the box is modal in it; anywhere else
  // (a server thread, a program with no dialog up) it must not wait.
  if (ModalBoxThread()) return RunModalBox(record.text, record.caption);
  std::fprintf(stderr, "[%s] %s\n", WideToUtf8(record.caption).c_str(),
               WideToUtf8(record.text).c_str());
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
