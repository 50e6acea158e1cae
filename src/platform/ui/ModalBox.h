// Between the message box and the dialog manager: a box shown on the thread
// that runs a modal loop is modal in it and waits for its OK.
#pragma once

#include <string>

namespace platform {

// Whether this thread runs a modal loop now.
bool ModalBoxThread();
// Shows the box on top of the running dialogs and returns when it is closed.
int RunModalBox(const std::wstring& text, const std::wstring& caption);

}  // namespace platform
