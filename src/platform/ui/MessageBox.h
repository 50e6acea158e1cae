// Message boxes. Every box is recorded (tests read the records). On the thread
// that runs a dialog the box is modal in it and waits for its OK; on any other
// thread it is written to standard error and never waits for a person, so it
// can never hold a server thread.
#pragma once

#include <string>
#include <vector>

#include "platform/Handles.h"

namespace platform {

inline constexpr unsigned MB_OK = 0x0;
inline constexpr int IDOK = 1;

int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type);

struct MessageBoxRecord {
  std::wstring text;
  std::wstring caption;
  unsigned type;
  bool hadOwner;
};

std::vector<MessageBoxRecord> RecordedMessageBoxes();
void ClearRecordedMessageBoxes();

}  // namespace platform
