/*
 * Each predicate reads one switch of the object that ServiceFaults hands out, so dialog code can
 * ask whether a call should fail; Reset clears all four switches.
 */
#include "platform/ui/DialogFaults.h"

#include "platform/Faults.h"

namespace platform {

void DialogFaults::Reset() {
  menuBar = false;
  initDialog = false;
  windowTitle = false;
  listAddString = false;
}

DialogFaults& dialogFaults() {
  return ServiceFaults<DialogFaults>();
}

namespace faults {

bool MenuBarFails() { return dialogFaults().menuBar; }

bool InitDialogFails() { return dialogFaults().initDialog; }

bool DialogTitleFails() { return dialogFaults().windowTitle; }

bool ListAddStringFails() { return dialogFaults().listAddString; }

}  // namespace faults

}  // namespace platform
