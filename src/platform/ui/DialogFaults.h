// The dialogs' test switches and the seams the dialog manager calls.
#pragma once

#include <atomic>

namespace platform {

struct DialogFaults {
  std::atomic<bool> menuBar{false};        // SHCreateMenuBar fails
  std::atomic<bool> initDialog{false};     // SHInitDialog fails
  std::atomic<bool> windowTitle{false};    // SetWindowTextW on a dialog fails
  std::atomic<bool> listAddString{false};  // LB_ADDSTRING answers LB_ERRSPACE

  void Reset();
};

DialogFaults& dialogFaults();

namespace faults {
bool MenuBarFails();
bool InitDialogFails();
bool DialogTitleFails();
bool ListAddStringFails();
}  // namespace faults

}  // namespace platform
