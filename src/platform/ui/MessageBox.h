// Message boxes. Until the dialog manager exists a box is recorded (tests read
// the records) and written to standard error; it never waits for a person, so
// it can never hold a server thread.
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
