// A dialog with one control of every kind, a soft-key bar like the program's,
// and a procedure that records every message it gets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/HeadlessRenderer.h"
#include "platform/ui/Window.h"

namespace uitest {

using platform::HWND;
using platform::INT_PTR;
using platform::LPARAM;
using platform::UINT;
using platform::WPARAM;

inline constexpr int kName = 1001;      // edit, limit 10
inline constexpr int kDisplay = 1003;   // edit, digits only
inline constexpr int kList = 114;       // list box with a spinner
inline constexpr int kSpinner = 115;
inline constexpr int kPassword = 118;   // check box
inline constexpr int kSecret = 1002;    // edit, password style
inline constexpr int kLog = 117;        // check box
inline constexpr int kMenu = 100;
inline constexpr int kStart = 40004;
inline constexpr int kShutdown = 104;
inline constexpr int kConnect = 40009;
inline constexpr int kOk = 40007;
inline constexpr int kNameLimit = 10;

platform::DialogTemplate TestTemplate();
// Registers menu 100 and the strings once.
void RegisterTestResources();

struct Message {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

// What the test procedure does; every member may be replaced by a test.
struct Behaviour {
  bool overrideBack = true;  // take the Back key over as the program does
  // WM_COMMAND from the bar, keys or posts (not a control's notification): by
  // default Ok ends with 7 and Shutdown with 0.
  std::function<void(HWND, int id)> command;
  std::function<void(HWND)> init;  // after the standard initialisation
};

// The recorded messages of the running test dialogs, in order.
std::vector<Message>& Messages();
Behaviour& CurrentBehaviour();
std::vector<Message> MessagesOf(UINT message);
INT_PTR TestProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
// Runs the test template with TestProc.
INT_PTR RunTestDialog();

// A test of dialogs: the resources registered, nothing recorded, no faults and
// a fresh headless renderer that gives up after `idle` without input. A test
// that leaves a window up fails.
class DialogFixture : public ::testing::Test {
 protected:
  explicit DialogFixture(std::chrono::milliseconds idle) : idleLimit(idle) {}
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<platform::HeadlessRenderer> renderer;

 private:
  std::chrono::milliseconds idleLimit;
};

}  // namespace uitest
