// The program's shell shows the log's notice of a file it cannot open as a
// message box; this binary installs the same before its tests run, so they
// see the box the user sees.
#include "log/DebugLog.h"
#include "platform/ui/MessageBox.h"

namespace {

struct InstallFileOpenBox {
  InstallFileOpenBox() {
    quillora::SetDebugLogNotifier([](const wchar_t* text, const wchar_t* caption) {
      platform::MessageBoxW(nullptr, text, caption, platform::MB_OK);
    });
  }
} gInstallFileOpenBox;

}  // namespace
