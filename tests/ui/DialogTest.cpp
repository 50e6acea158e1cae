// The dialog manager driven through the headless renderer with the keys a
// user presses.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TestDialog.h"
#include "platform/ui/DialogFaults.h"
#include "platform/ui/MessageBox.h"

namespace uitest {
namespace {

using namespace platform;
using namespace std::chrono_literals;

class DialogTest : public DialogFixture {
 protected:
  DialogTest() : DialogFixture(10s) {}

  static HWND Top() { return CurrentScreen().Top()->window; }
  static HWND Item(int id) { return GetDlgItem(Top(), id); }
  static std::wstring Text(int id, int maxCount = 64) {
    wchar_t buffer[64];
    GetWindowTextW(Item(id), buffer, maxCount);
    return buffer;
  }
  static int FocusedId() {
    const ScreenModel screen = CurrentScreen();
    const ControlView* c = screen.Top()->Focused();
    return c ? c->id : 0;
  }
  static const ControlView& View(int id) {
    static ScreenModel screen;
    screen = CurrentScreen();
    return *screen.Top()->Control(id);
  }
};

TEST_F(DialogTest, TypedTextKeepsTheLimitTheDigitRuleAndTheMaskOnlyOnScreen) {
  renderer->Type(L"Smartphone-12");  // 13 characters into a field limited to 10
  renderer->Key(VK_TAB);
  renderer->Type(L"4x2 9\t");  // only digits reach the display field
  renderer->Key(VK_TAB, true);
  renderer->Then([] {
    EXPECT_EQ(Text(kName), L"Smartphone");
    EXPECT_EQ(Text(kDisplay), L"429");
    EXPECT_EQ(FocusedId(), kName);
    // The limit holds for typing only: a text set by the program is kept whole.
    SetWindowTextW(Item(kName), L"A much longer name");
    EXPECT_EQ(Text(kName), L"A much longer name");
    EXPECT_EQ(GetWindowTextLengthW(Item(kName)), 18);
    EXPECT_EQ(SendMessageW(Item(kName), EM_GETLIMITTEXT, 0, 0), kNameLimit);
    SetWindowTextW(Item(kSecret), L"s3cr\u00e9t");
    EXPECT_EQ(Text(kSecret), L"s3cr\u00e9t");
    EXPECT_EQ(View(kSecret).text, L"******");
    EXPECT_EQ(View(kName).text, L"A much longer name");
  });
  renderer->Key(VK_END);
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
}

TEST_F(DialogTest, GetWindowTextCutsToTheBufferAndAlwaysTerminates) {
  struct Case {
    int maxCount;
    std::wstring expected;
    int result;
  };
  const Case cases[] = {{11, L"0123456789", 10}, {10, L"012345678", 9}, {16, L"0123456789", 10},
                        {1, L"", 0},             {2, L"0", 1}};
  renderer->Then([&] {
    SetWindowTextW(Item(kName), L"0123456789");
    for (const auto& c : cases) {
      wchar_t buffer[32];
      std::fill(std::begin(buffer), std::end(buffer), L'#');
      EXPECT_EQ(GetWindowTextW(Item(kName), buffer, c.maxCount), c.result) << c.maxCount;
      EXPECT_EQ(std::wstring(buffer), c.expected) << c.maxCount;
    }
    wchar_t untouched = L'#';
    EXPECT_EQ(GetWindowTextW(Item(kName), &untouched, 0), 0);
    EXPECT_EQ(untouched, L'#');
    wchar_t buffer[4] = L"xyz";
    EXPECT_EQ(GetWindowTextW(reinterpret_cast<HWND>(uintptr_t{0xdead}), buffer, 4), 0);
    EXPECT_EQ(buffer[0], 0);
  });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
}

TEST_F(DialogTest, ControlCharactersAndEditKeysChangeOnlyWhatTheyShould) {
  renderer->Type(L"ab\x01\x1b\x7f\x85");
  for (wchar_t c : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)}) {
    renderer->Type(std::wstring(1, c));
  }
  renderer->Type(L"c");
  renderer->Key(VK_LEFT);
  renderer->Key(VK_LEFT);
  renderer->Type(L"X");
  renderer->Key(VK_DELETE);
  renderer->Key(VK_HOME);
  renderer->Type(L"<");
  renderer->Then([] { EXPECT_EQ(Text(kName), L"<aXc"); });
  // Non-ASCII characters are characters like any other.
  renderer->Key(VK_TAB, true);
  renderer->Key(VK_TAB, true);  // the password field
  renderer->Type(L"\u00e9\u4e2d\U0001F600");
  renderer->Then([] { EXPECT_EQ(Text(kSecret), L"\u00e9\u4e2d\U0001F600"); });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
}

TEST_F(DialogTest, FocusStartsOnTheFirstControlAndTabFollowsTemplateOrder) {
  const int order[] = {kName, kDisplay, kList, kPassword, kSecret, kLog};
  renderer->Then([&] { EXPECT_EQ(FocusedId(), kName); });
  for (int i = 1; i <= 6; ++i) {
    renderer->Key(VK_TAB);
    renderer->Then([&, i] { EXPECT_EQ(FocusedId(), order[i % 6]) << "Tab " << i; });
  }
  for (int i = 1; i <= 6; ++i) {
    renderer->Key(VK_TAB, true);
    renderer->Then([&, i] { EXPECT_EQ(FocusedId(), order[(6 - i) % 6]) << "Shift-Tab " << i; });
  }
  // Up and Down go from control to control where the control has no use for them.
  renderer->Key(VK_DOWN);
  renderer->Then([] { EXPECT_EQ(FocusedId(), kDisplay); });
  renderer->Key(VK_UP);
  renderer->Then([] { EXPECT_EQ(FocusedId(), kName); });
  renderer->Then([] {
    EXPECT_EQ(SetFocus(Item(kLog)), Item(kName));
    EXPECT_EQ(GetFocus(), Item(kLog));
  });
  renderer->Key(VK_TAB);
  renderer->Then([] { EXPECT_EQ(FocusedId(), kName); });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(DialogTest, WmInitDialogAnsweringTrueFocusesTheFirstControl) {
  CurrentBehaviour().init = [](HWND dialog) { SetFocus(GetDlgItem(dialog, kLog)); };
  renderer->Then([] { EXPECT_EQ(FocusedId(), kName); });  // TRUE: the first control
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
  const auto init = MessagesOf(WM_INITDIALOG);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_NE(init[0].wparam, 0u);  // names the control that gets the focus
}

TEST_F(DialogTest, SpaceTogglesACheckBoxAndTellsTheDialog) {
  renderer->Key(VK_TAB);
  renderer->Key(VK_TAB);
  renderer->Key(VK_TAB);  // the "Password:" box
  renderer->Key(VK_SPACE);
  renderer->Then([] {
    EXPECT_EQ(SendMessageW(Item(kPassword), BM_GETCHECK, 0, 0), LRESULT{BST_CHECKED});
    EXPECT_TRUE(View(kPassword).checked);
    EXPECT_EQ(SendMessageW(Item(kLog), BM_GETCHECK, 0, 0), LRESULT{BST_UNCHECKED});
  });
  renderer->Type(L" ");
  renderer->Then([] {
    EXPECT_EQ(SendMessageW(Item(kPassword), BM_GETCHECK, 0, 0), LRESULT{BST_UNCHECKED});
    SendMessageW(Item(kLog), BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_TRUE(View(kLog).checked);
  });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
  int clicks = 0;
  for (const auto& m : MessagesOf(WM_COMMAND)) {
    if (m.wparam == (kPassword | (BN_CLICKED << 16))) ++clicks;
  }
  EXPECT_EQ(clicks, 2);
  for (const auto& m : MessagesOf(WM_COMMAND)) {
    if (LoWord(m.wparam) == uint32_t(kPassword)) {
      EXPECT_NE(m.lparam, 0);  // a notification names its control
    }
  }
}

TEST_F(DialogTest, TheSpinnerTurnsItsListWithTheArrowsAndWraps) {
  renderer->Then([] {
    EXPECT_EQ(SendMessageW(Item(kSpinner), UDM_GETBUDDY, 0, 0),
              reinterpret_cast<LRESULT>(Item(kList)));
    EXPECT_EQ(SendMessageW(Item(kList), LB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(View(kList).text, L"HEXTILE");
  });
  renderer->Key(VK_TAB);
  renderer->Key(VK_TAB);
  const std::pair<UINT, int> steps[] = {{VK_RIGHT, 1}, {VK_RIGHT, 0}, {VK_LEFT, 1}, {VK_LEFT, 0}};
  for (const auto& [key, line] : steps) {
    renderer->Key(key);
    renderer->Then([line = line] {
      EXPECT_EQ(SendMessageW(Item(kList), LB_GETCURSEL, 0, 0), line);
      EXPECT_EQ(View(kList).text, line == 0 ? L"HEXTILE" : L"RAW");
    });
  }
  renderer->Then([] {
    EXPECT_EQ(SendMessageW(Item(kList), LB_SETCURSEL, 2, 0), LB_ERR);
    EXPECT_EQ(SendMessageW(Item(kList), LB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(SendMessageW(Item(kList), LB_SETCURSEL, 1, 0), 1);
    // -1 clears the selection and answers LB_ERR all the same.
    EXPECT_EQ(SendMessageW(Item(kList), LB_SETCURSEL, static_cast<WPARAM>(-1), 0), LB_ERR);
    EXPECT_EQ(SendMessageW(Item(kList), LB_GETCURSEL, 0, 0), LB_ERR);
    wchar_t line[16];
    EXPECT_EQ(SendMessageW(Item(kList), LB_GETTEXT, 1, reinterpret_cast<LPARAM>(line)), 3);
    EXPECT_EQ(std::wstring(line), L"RAW");
  });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
  int changes = 0;
  for (const auto& m : MessagesOf(WM_COMMAND)) {
    if (m.wparam == (kList | (LBN_SELCHANGE << 16))) ++changes;
  }
  EXPECT_EQ(changes, 4);  // the user's turns only, not the program's LB_SETCURSEL
}

TEST_F(DialogTest, AListThatCannotTakeALineAnswersOutOfSpace) {
  dialogFaults().listAddString = true;
  CurrentBehaviour().init = [](HWND dialog) {
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, kList), LB_ADDSTRING, 0,
                           reinterpret_cast<LPARAM>(L"x")),
              LB_ERRSPACE);
    EndDialog(dialog, -1);
  };
  EXPECT_EQ(RunTestDialog(), -1);
}

TEST_F(DialogTest, TheSoftKeyPopupOpensOnItsFirstItemAndEnterChooses) {
  std::vector<int> commands;
  CurrentBehaviour().command = [&](HWND dialog, int id) {
    commands.push_back(id);
    if (id == kOk) EndDialog(dialog, 7);
  };
  renderer->Then([] {
    const auto top = *CurrentScreen().Top();
    EXPECT_EQ(top.softKeys, (std::vector<std::wstring>{L"Cmd", L"Ok"}));
    EXPECT_TRUE(top.barVisible);
    EXPECT_TRUE(top.fullScreen);
    EXPECT_EQ(top.openPopup, -1);
  });
  renderer->Key(VK_F1);
  renderer->Then([] {
    const auto top = *CurrentScreen().Top();
    EXPECT_EQ(top.openPopup, 0);
    EXPECT_EQ(top.popupItems, (std::vector<std::wstring>{L"Start", L"Shutdown", L"Connect To"}));
    EXPECT_EQ(top.popupSelection, 0);
  });
  const std::pair<UINT, int> moves[] = {{VK_DOWN, 1}, {VK_DOWN, 2}, {VK_DOWN, 0}, {VK_UP, 2},
                                        {VK_UP, 1}};
  for (const auto& [key, selection] : moves) {
    renderer->Key(key);
    renderer->Then([selection = selection] {
      EXPECT_EQ(CurrentScreen().Top()->popupSelection, selection);
      EXPECT_EQ(FocusedId(), kName);  // the arrows stay in the popup
    });
  }
  renderer->Key(VK_RETURN);  // "Shutdown"
  renderer->Then([&] {
    EXPECT_EQ(CurrentScreen().Top()->openPopup, -1);
    EXPECT_EQ(commands, std::vector<int>{kShutdown});
  });
  renderer->Key(VK_F1);
  renderer->Then([] { EXPECT_EQ(CurrentScreen().Top()->popupSelection, 0); });
  renderer->Key(VK_F1);  // closes it again, choosing nothing
  renderer->Then([&] {
    EXPECT_EQ(CurrentScreen().Top()->openPopup, -1);
    EXPECT_EQ(commands.size(), 1u);
  });
  renderer->Key(VK_F1);
  renderer->Key(VK_ESCAPE);  // Back closes a popup too
  renderer->Key(VK_F1);
  renderer->Key(VK_RETURN);  // "Start", the first item
  renderer->Key(VK_F1);
  renderer->Key(VK_F2);  // the other soft key closes the popup and acts
  EXPECT_EQ(RunTestDialog(), 7);
  EXPECT_EQ(commands, (std::vector<int>{kShutdown, kStart, kOk}));
  EXPECT_EQ(MessagesOf(WM_INITMENUPOPUP).size(), 5u);
  for (const auto& m : MessagesOf(WM_COMMAND)) {
    if (m.lparam == 0) {
      EXPECT_EQ(HiWord(m.wparam), 0u);  // menu commands
    }
  }
}

TEST_F(DialogTest, AKeyThePopupHasNoUseForClosesItAndGoesNoFurther) {
  // Each key with the popup open: it closes the popup, and the name field
  // (focused behind it) and the focus stay as they were.
  const std::function<void()> keys[] = {
      [&] { renderer->Type(L"x"); },          [&] { renderer->Key(VK_SPACE); },
      [&] { renderer->Key(VK_TAB); },         [&] { renderer->Key(VK_LEFT); },
      [&] { renderer->Key(VK_DELETE); },
  };
  for (const auto& press : keys) {
    renderer->Key(VK_F1);
    renderer->Then([] { EXPECT_EQ(CurrentScreen().Top()->openPopup, 0); });
    press();
    renderer->Then([] {
      EXPECT_EQ(CurrentScreen().Top()->openPopup, -1);
      EXPECT_EQ(Text(kName), L"");
      EXPECT_EQ(FocusedId(), kName);
    });
  }
  renderer->Type(L"y");  // with the popup closed a key reaches the field again
  renderer->Then([] { EXPECT_EQ(Text(kName), L"y"); });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
  // Ok alone reached the dialog as a command: the popup chose nothing.
  int commands = 0;
  for (const auto& m : MessagesOf(WM_COMMAND)) commands += m.lparam == 0 ? 1 : 0;
  EXPECT_EQ(commands, 1);
}

TEST_F(DialogTest, EscapeIsTheBackKeyHandedToTheFocusedControl) {
  renderer->Type(L"abc");
  renderer->Key(VK_ESCAPE);
  renderer->Then([] { EXPECT_EQ(Text(kName), L"ab"); });
  renderer->Key(VK_TAB);
  renderer->Key(VK_TAB);
  renderer->Key(VK_TAB);  // a check box: Back does nothing to it
  renderer->Key(VK_ESCAPE);
  renderer->Then([] {
    EXPECT_EQ(SendMessageW(Item(kPassword), BM_GETCHECK, 0, 0), LRESULT{BST_UNCHECKED});
    EXPECT_EQ(Text(kName), L"ab");
  });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
  const auto hotKeys = MessagesOf(WM_HOTKEY);
  ASSERT_EQ(hotKeys.size(), 2u);
  EXPECT_EQ(HiWord(static_cast<uintptr_t>(hotKeys[0].lparam)), VK_TBACK);
  for (const auto& m : MessagesOf(WM_COMMAND)) EXPECT_NE(LoWord(m.wparam), uint32_t(IDCANCEL));
}

TEST_F(DialogTest, WithoutTheOverrideBackIsBackspaceInAFieldAndCancelElsewhere) {
  CurrentBehaviour().overrideBack = false;
  std::vector<int> commands;
  CurrentBehaviour().command = [&](HWND dialog, int id) {
    commands.push_back(id);
    if (id == IDCANCEL) EndDialog(dialog, IDCANCEL);
  };
  renderer->Type(L"xy");
  renderer->Key(VK_ESCAPE);
  renderer->Then([&] {
    EXPECT_EQ(Text(kName), L"x");
    EXPECT_TRUE(commands.empty());
  });
  renderer->Key(VK_TAB, true);  // the "Log" box
  renderer->Key(VK_ESCAPE);
  EXPECT_EQ(RunTestDialog(), IDCANCEL);
  EXPECT_TRUE(MessagesOf(WM_HOTKEY).empty());
}

TEST_F(DialogTest, TheDialogReturnsEndDialogsCode) {
  struct Case {
    const char* what;
    std::function<void(HeadlessRenderer&)> script;
    INT_PTR code;
  };
  const Case cases[] = {
      {"Ok", [](HeadlessRenderer& r) { r.Key(VK_F2); }, 7},
      {"Shutdown from the popup",
       [](HeadlessRenderer& r) {
         r.Key(VK_F1);
         r.Key(VK_DOWN);
         r.Key(VK_RETURN);
       },
       0},
      {"a close request is WM_CLOSE", [](HeadlessRenderer& r) { r.Close(); }, 99},
      {"posted WM_CLOSE", [](HeadlessRenderer& r) {
         r.Then([] { PostMessageW(Top(), WM_CLOSE, 0, 0); });
       }, 99},
  };
  for (const auto& c : cases) {
    Messages().clear();
    HWND dialog = nullptr;
    renderer->Then([&] { dialog = Top(); });
    c.script(*renderer);
    EXPECT_EQ(RunTestDialog(), c.code) << c.what;
    // The dialog and its controls are gone with it.
    EXPECT_FALSE(IsWindow(dialog)) << c.what;
    EXPECT_EQ(GetDlgItem(dialog, kName), nullptr) << c.what;
    EXPECT_TRUE(CurrentScreen().dialogs.empty()) << c.what;
  }
}

TEST_F(DialogTest, EndingInWmInitDialogReturnsAtOnceWithoutActivation) {
  dialogFaults().menuBar = true;
  EXPECT_EQ(RunTestDialog(), -1);
  EXPECT_TRUE(MessagesOf(WM_ACTIVATE).empty());
  EXPECT_EQ(renderer->Draws(), 0);
}

TEST_F(DialogTest, ABarNeedsAKnownMenuAndAnExistingDialog) {
  renderer->Then([] {
    SHMENUBARINFO unknown{36, Top(), SHCMBF_HMENU, 4242, nullptr, 0, 0, nullptr, 0};
    EXPECT_FALSE(SHCreateMenuBar(&unknown));
    SHMENUBARINFO noDialog{36, nullptr, SHCMBF_HMENU, kMenu, nullptr, 0, 0, nullptr, 0};
    EXPECT_FALSE(SHCreateMenuBar(&noDialog));
    SHINITDLGINFO none{SHIDIM_FLAGS, nullptr, SHIDIF_SIZEDLGFULLSCREEN};
    EXPECT_FALSE(SHInitDialog(&none));
  });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
}

TEST_F(DialogTest, TitlesAndStrings) {
  RegisterStringResource(106, L"Quillora Server");
  renderer->Then([] {
    wchar_t title[81];
    EXPECT_EQ(LoadStringW(nullptr, 106, title, 81), 15);
    EXPECT_TRUE(SetWindowTextW(Top(), title));
    EXPECT_EQ(CurrentScreen().Top()->title, L"Quillora Server");
    wchar_t cut[8];
    EXPECT_EQ(LoadStringW(nullptr, 106, cut, 8), 7);
    EXPECT_EQ(std::wstring(cut), L"Quillor");
    EXPECT_EQ(LoadStringW(nullptr, 4242, cut, 8), 0);
    EXPECT_EQ(cut[0], 0);
    dialogFaults().windowTitle = true;
    EXPECT_FALSE(SetWindowTextW(Top(), L"other"));
    EXPECT_EQ(CurrentScreen().Top()->title, L"Quillora Server");
    EXPECT_TRUE(SetWindowTextW(Item(kName), L"fields still take text"));
  });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
}

TEST_F(DialogTest, AHiddenDialogTakesNoKeysButStillGetsPostedMessages) {
  renderer->Then([] {
    EXPECT_TRUE(ShowWindow(Top(), SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(Top()));
    EXPECT_FALSE(CurrentScreen().Top()->visible);
  });
  renderer->Type(L"typed while hidden");
  renderer->Key(VK_F2);
  renderer->Then([] {
    EXPECT_EQ(Text(kName), L"");
    EXPECT_FALSE(ShowWindow(Top(), SW_SHOW));
    EXPECT_TRUE(CurrentScreen().Top()->visible);
    ShowWindow(Top(), SW_HIDE);
    PostMessageW(Top(), WM_COMMAND, kOk, 0);
  });
  EXPECT_EQ(RunTestDialog(), 7);
}

TEST_F(DialogTest, InputWhileHiddenGoesToTheHiddenInputHandler) {
  std::vector<InputEvent> seen;
  SetHiddenInputHandler([&](const InputEvent& event) {
    seen.push_back(event);
    // Enter shows the dialog again.
    if (event.type == InputEvent::Type::Key && event.key == VK_RETURN) {
      ShowWindow(Top(), SW_SHOW);
    }
  });
  renderer->Then([] { ShowWindow(Top(), SW_HIDE); });
  renderer->Type(L"x");
  renderer->Key(VK_RETURN);
  renderer->Type(L"y");  // the dialog is back: the field takes it
  renderer->Then([&] {
    EXPECT_TRUE(CurrentScreen().Top()->visible);
    EXPECT_EQ(Text(kName), L"y");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].character, L'x');
  });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
  SetHiddenInputHandler(nullptr);
}

TEST_F(DialogTest, AMessageBoxInADialogIsModalAndWaitsForEnter) {
  bool returned = false;
  int answer = 0;
  CurrentBehaviour().command = [&](HWND dialog, int id) {
    if (id != kOk) return;
    answer = MessageBoxW(dialog, L"169.254.2.2", L"Feedback", MB_OK);
    returned = true;
    EndDialog(dialog, 7);
  };
  renderer->Key(VK_F2);
  renderer->Then([&] {
    const auto screen = CurrentScreen();
    ASSERT_TRUE(screen.box.has_value());
    EXPECT_EQ(screen.box->text, L"169.254.2.2");
    EXPECT_EQ(screen.box->caption, L"Feedback");
    EXPECT_EQ(screen.dialogs.size(), 1u);
    EXPECT_FALSE(returned);
    EXPECT_EQ(GetFocus(), nullptr);  // the box has it
  });
  // Keys other than OK's go nowhere while the box is up.
  renderer->Type(L"zz");
  renderer->Key(VK_TAB);
  renderer->Key(VK_F2);
  renderer->Then([&] {
    EXPECT_FALSE(returned);
    EXPECT_EQ(Text(kName), L"");
  });
  renderer->Key(VK_RETURN);
  EXPECT_EQ(RunTestDialog(), 7);
  EXPECT_TRUE(returned);
  EXPECT_EQ(answer, IDOK);
  const auto boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].hadOwner);
  EXPECT_EQ(boxes[0].caption, L"Feedback");
  // The dialog went inactive for the box and came back.
  const auto activations = MessagesOf(WM_ACTIVATE);
  ASSERT_EQ(activations.size(), 3u);
  EXPECT_EQ(LoWord(activations[0].wparam), WA_ACTIVE);
  EXPECT_EQ(LoWord(activations[1].wparam), WA_INACTIVE);
  EXPECT_EQ(LoWord(activations[2].wparam), WA_ACTIVE);
}

TEST_F(DialogTest, AMessageBoxWithNoDialogUpIsRecordedAndDoesNotWait) {
  EXPECT_EQ(MessageBoxW(nullptr, L"File open failed", L"Quillora", MB_OK), IDOK);
  const auto boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(boxes[0].hadOwner);
  EXPECT_EQ(renderer->Draws(), 0);
}

TEST_F(DialogTest, NestedDialogsTakeTheInputAndReturnTheirOwnCodes) {
  INT_PTR innerCode = 0;
  HWND outer = nullptr;
  int depth = 0;
  CurrentBehaviour().command = [&](HWND dialog, int id) {
    if (id == kConnect && depth == 0) {
      outer = dialog;
      ++depth;
      innerCode = RunTestDialog();
      --depth;
    } else if (id == kOk) {
      EndDialog(dialog, depth == 1 ? 5 : 7);
    }
  };
  renderer->Key(VK_TAB);  // the outer dialog's focus: "Display:"
  renderer->Key(VK_F1);
  renderer->Key(VK_UP);
  renderer->Key(VK_RETURN);  // "Connect To"
  renderer->Type(L"inner");
  renderer->Then([&] {
    const auto screen = CurrentScreen();
    ASSERT_EQ(screen.dialogs.size(), 2u);
    EXPECT_EQ(screen.dialogs[0].window, outer);
    EXPECT_EQ(Text(kName), L"inner");
    EXPECT_EQ(FocusedId(), kName);
    wchar_t text[16];
    GetWindowTextW(GetDlgItem(outer, kName), text, 16);
    EXPECT_EQ(std::wstring(text), L"");
  });
  renderer->Key(VK_F2);  // ends the inner one
  renderer->Then([&] {
    EXPECT_EQ(innerCode, 5);
    EXPECT_EQ(CurrentScreen().dialogs.size(), 1u);
    EXPECT_EQ(FocusedId(), kDisplay);  // the outer dialog kept its focus
  });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
  EXPECT_EQ(innerCode, 5);
  // The outer dialog: active, inactive while the inner one ran, active again.
  std::vector<uint32_t> outerActivations;
  for (const auto& m : MessagesOf(WM_ACTIVATE)) {
    if (m.window == outer) outerActivations.push_back(LoWord(m.wparam));
  }
  EXPECT_EQ(outerActivations, (std::vector<uint32_t>{WA_ACTIVE, WA_INACTIVE, WA_ACTIVE}));
}

TEST_F(DialogTest, ADialogResourceIsFoundLoadedAndRun) {
  RegisterDialogResource(108, TestTemplate());
  const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(108), RT_DIALOG);
  ASSERT_NE(found, nullptr);
  const DialogTemplate* dialog = LockResource(LoadResource(nullptr, found));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->width, 131);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(4242), RT_DIALOG), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(108), RT_MENU), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, L"named", RT_DIALOG), nullptr);
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(4242), nullptr, TestProc, 0), -1);
  renderer->Key(VK_F2);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, dialog, nullptr, TestProc, 0), 7);
  renderer->Key(VK_F1);
  renderer->Key(VK_DOWN);
  renderer->Key(VK_RETURN);
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(108), nullptr, TestProc, 0), 0);
}

TEST_F(DialogTest, BadCallsFailCleanly) {
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, nullptr, nullptr, TestProc, 0), -1);
  const DialogTemplate dialog = TestTemplate();
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &dialog, nullptr, nullptr, 0), -1);
  const HWND bogus = reinterpret_cast<HWND>(uintptr_t{0xbad});
  EXPECT_FALSE(EndDialog(bogus, 1));
  EXPECT_EQ(SendMessageW(bogus, WM_GETTEXTLENGTH, 0, 0), 0);
  EXPECT_FALSE(PostMessageW(bogus, WM_CLOSE, 0, 0));
  EXPECT_FALSE(SetWindowTextW(bogus, L"x"));
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_TRUE(IsWindow(GetDesktopWindow()));
}

}  // namespace
}  // namespace uitest
