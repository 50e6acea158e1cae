// The entry routine and the main dialog, driven through the headless
// renderer by the keys a user would press.
#include <gtest/gtest.h>

#include <string>

#include "shell/QuilloraMainSettings.h"
#include "ShellFixture.h"
#include "TestSupport.h"
#include "log/DebugLog.h"
#include "platform/display/DisplayValues.h"
#include "platform/kernel/DebugOutput.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"
#include "platform/registry/RegistryFaults.h"
#include "platform/ui/DialogFaults.h"
#include "platform/ui/Instance.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Renderer.h"
#include "server/VNCServer.h"

namespace shelltest {
namespace {

using namespace platform;
using quillora::TheServer;

constexpr int kStart = 0;
constexpr int kShutdown = 1;
constexpr int kConnectTo = 2;

const DialogView* Top() {
  static ScreenModel screen;
  screen = CurrentScreen();
  return screen.Top();
}

// Erases a field's text with the Back key, as a user would.
void Erase(HeadlessRenderer& user, int characters) {
  for (int i = 0; i < characters; ++i) user.Key(VK_ESCAPE);
}

TEST_F(ShellTest, StartServesTheSavedSettingsAndASecondStartChangesNothing) {
  StoreSettings();
  uint16_t port = 0;
  Choose(kStart);
  User().Then([&] {
    ASSERT_TRUE(TheServer().IsRunning());
    // The listening thread binds on its own time.
    EXPECT_TRUE(quillora::test::Eventually([] { return TheServer().ListenPort() != 0; }));
    port = TheServer().ListenPort();
  });
  Choose(kStart);
  User().Then([&] {
    EXPECT_TRUE(TheServer().IsRunning());
    EXPECT_EQ(TheServer().ListenPort(), port);
  });
  Choose(kShutdown);
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_FALSE(TheServer().IsRunning());
  EXPECT_EQ(Log().rfind("#1 Quillora server started...\n", 0), 0u);
  EXPECT_FALSE(User().IdleExpired());
}

TEST_F(ShellTest, StartAfterAnUnsavedDisplayChangeUsesTheSavedDisplay) {
  StoreSettings();  // display -5900: the port the system chooses
  User().Key(VK_TAB);  // from Name to Display
  Erase(User(), 5);
  User().Type(L"1");
  User().Then([&] {
    const DialogView* dialog = Top();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Control(quillora::kDisplayField)->text, L"1");
  });
  Choose(kStart);
  User().Then([&] {
    ASSERT_TRUE(TheServer().IsRunning());
    EXPECT_TRUE(quillora::test::Eventually([] { return TheServer().ListenPort() != 0; }));
    EXPECT_NE(TheServer().ListenPort(), 5901);
    EXPECT_EQ(TheServer().Settings().display, -5900);
  });
  User().Close();
  EXPECT_EQ(RunEntry(), 0);
}

TEST_F(ShellTest, OkSavesAndHidesWhileTheServerGoesOnAndASecondStartShowsItAgain) {
  StoreSettings();
  Choose(kStart);
  User().Type(L"X");  // the Name field has the focus
  User().Key(VK_F2);
  User().Then([&] {
    EXPECT_FALSE(Top()->visible);
    EXPECT_TRUE(TheServer().IsRunning());
    EXPECT_EQ(Stored(L"sname"), (Bytes{'P', 'a', 'd', 'X', 0}));
    // The running server keeps the settings it was started with.
    EXPECT_EQ(TheServer().Settings().sName, "Pad");
    // Starting the program again finds this one and shows its dialog.
    EXPECT_EQ(quillora::QuilloraWinMain(nullptr), 0);
  });
  User().Then([&] { EXPECT_TRUE(Top()->visible); });
  Choose(kShutdown);
  EXPECT_EQ(RunEntry(), 0);
  // The second start left the running instance's log alone: its first
  // records are still there, and no second start record came.
  const std::string log = Log();
  EXPECT_EQ(log.rfind("#1 Quillora server started...\n", 0), 0u) << log;
  EXPECT_EQ(quillora::test::Occurrences(log, "#1 Quillora server started...\n"), 1u) << log;
  EXPECT_NE(log.find("# TSLN Server v"), std::string::npos) << log;
}

TEST_F(ShellTest, AfterOkTheStatusSaysWhenTheSavedSettingsAreNotInForce) {
  StoreSettings();
  Choose(kStart);
  User().Key(VK_F2);  // nothing changed
  User().Then([] {
    EXPECT_EQ(quillora::PendingSettingsStatus(), L"");
    ShowWindow(quillora::MainDialogWindow(), SW_SHOW);
  });
  User().Key(VK_TAB);  // from Name to Display
  Erase(User(), 5);
  User().Type(L"1");
  User().Key(VK_F2);
  User().Then([] {
    EXPECT_EQ(quillora::PendingSettingsStatus(),
              L"Saved settings (port 5901) wait for a restart: Cmd, Shutdown, run quillora.");
    EXPECT_EQ(TheServer().Settings().display, -5900);  // the rule stands
    ShowWindow(quillora::MainDialogWindow(), SW_SHOW);
  });
  Erase(User(), 1);
  User().Type(L"-5900");  // the Display field takes digits only: "5900"
  User().Key(VK_TAB, true);
  User().Type(L"X");  // the name: Pad -> PadX
  User().Key(VK_F2);
  User().Then([] {
    EXPECT_EQ(quillora::PendingSettingsStatus(),
              L"Saved settings (port 11800) wait for a restart: Cmd, Shutdown, run quillora.");
  });
  User().Close();
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_FALSE(User().IdleExpired());
}

// "Updates" (HKLM\System\Display) has no control: the mode read at the
// program's start reaches the server, and a stored one that differs from
// what the server runs with waits for a restart like a saved setting.
void StoreUpdates(const std::u16string& mode) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, platform::kDisplayKey, 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const Bytes data = Utf16zBytes(mode);
  EXPECT_EQ(RegSetValueExW(key, L"Updates", 0, REG_SZ, data.data(),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(ShellTest, TheStoredUpdateModeIsServedAndAnEditWhileServingWaitsForARestart) {
  StoreSettings();
  StoreUpdates(u"Changed");
  std::string error;
  quillora::gUpdates = quillora::ReadStoredUpdates(error);  // as the program's start does
  ASSERT_EQ(quillora::gUpdates, quillora::UpdateMode::kChanged) << error;
  Choose(kStart);
  User().Key(VK_F2);
  User().Then([] {
    EXPECT_EQ(TheServer().Settings().updates, quillora::UpdateMode::kChanged);
    EXPECT_EQ(quillora::PendingSettingsStatus(), L"");
    StoreUpdates(u"screen");  // what quillora-reg set does meanwhile
    ShowWindow(quillora::MainDialogWindow(), SW_SHOW);
  });
  User().Key(VK_F2);
  User().Then([] {
    EXPECT_EQ(quillora::PendingSettingsStatus(),
              L"Saved settings wait for a restart: Cmd, Shutdown, then run quillora again.");
    EXPECT_EQ(TheServer().Settings().updates, quillora::UpdateMode::kChanged);
  });
  User().Close();
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_FALSE(User().IdleExpired());
  quillora::gUpdates.reset();
}

TEST_F(ShellTest, ShutdownSavesStopsClosesTheLogAndEndsWithZero) {
  StoreSettings();
  Choose(kStart);
  User().Type(L"Y");
  Choose(kShutdown);
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_FALSE(TheServer().IsRunning());
  EXPECT_EQ(Stored(L"sname"), (Bytes{'P', 'a', 'd', 'Y', 0}));
  EXPECT_NE(Log().find("#4 Save config\n"), std::string::npos);
  quillora::DebugPrint(L"#after the end\n");
  EXPECT_EQ(Log().find("#after the end"), std::string::npos);
}

TEST_F(ShellTest, CloseEndsWithZeroWithoutSavingStoppingOrClosingTheLog) {
  StoreSettings();
  Choose(kStart);
  User().Type(L"Z");
  User().Close();
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_EQ(Stored(L"sname"), (Bytes{'P', 'a', 'd', 0}));
  EXPECT_TRUE(TheServer().IsRunning());
  quillora::DebugPrint(L"#still open\n");
  EXPECT_NE(Log().find("#still open\n"), std::string::npos);
}

TEST_F(ShellTest, AFailedInitialisationEndsTheProgramWithMinusOne) {
  struct Case {
    const char* what;
    std::atomic<bool> DialogFaults::*fault;
  };
  const Case cases[] = {{"menu bar", &DialogFaults::menuBar},
                        {"full screen", &DialogFaults::initDialog},
                        {"encoding list", &DialogFaults::listAddString}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreSettings();
    dialogFaults().*c.fault = true;
    EXPECT_EQ(RunEntry(), -1);
    dialogFaults().*c.fault = false;
    EXPECT_FALSE(TheServer().IsRunning());
    UnregisterInstanceWindow();
  }
}

TEST_F(ShellTest, AFailedTitleWritesTheDebugLineAndTheDialogGoesOn) {
  StoreSettings();
  dialogFaults().windowTitle = true;
  User().Then([&] {
    const auto lines = RecordedDebugOutput();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], L"Unknown: DEBUGCHK failed in file QuilloraMain at line 348 \r\n");
    EXPECT_TRUE(Top()->visible);
  });
  Choose(kShutdown);
  EXPECT_EQ(RunEntry(), 0);
}

TEST_F(ShellTest, AFailedSaveShowsItsBoxLogsAndTheCommandGoesOn) {
  for (const int command : {-1, kShutdown}) {  // -1: the Ok soft key
    SCOPED_TRACE(command);
    StoreSettings();
    ClearRecordedMessageBoxes();
    User().Then([] { registryFaults().regValueWriteFailsAt = 1; });
    if (command < 0) {
      User().Key(VK_F2);
      User().Key(VK_RETURN);  // the box's OK
      User().Then([&] {
        EXPECT_FALSE(Top()->visible);
        registryFaults().regValueWriteFailsAt = 0;
      });
      User().Close();
    } else {
      Choose(command);
      User().Key(VK_RETURN);
    }
    EXPECT_EQ(RunEntry(), 0);
    const auto boxes = RecordedMessageBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].caption, L"SaveConfiguration");
    EXPECT_NE(Log().find("#3 Save config failed\n"), std::string::npos);
    registryFaults().regValueWriteFailsAt = 0;
    UnregisterInstanceWindow();
  }
}

TEST_F(ShellTest, TheConnectToDialogsCmdMenuDoesNothing) {
  StoreSettings();
  Choose(kConnectTo);
  User().Then([&] {
    ASSERT_NE(Top()->Control(quillora::kViewerAddressField), nullptr);
    EXPECT_EQ(Top()->Control(quillora::kViewerAddressField)->text, L"169.254.2.2");
    EXPECT_EQ(Top()->Control(quillora::kViewerDisplayField)->text, L"5500");
  });
  for (const int command : {kStart, kShutdown, kConnectTo}) {
    Choose(command);
    User().Then([&] {
      EXPECT_NE(Top()->Control(quillora::kViewerAddressField), nullptr);
      EXPECT_FALSE(TheServer().IsRunning());
      EXPECT_EQ(CurrentScreen().dialogs.size(), 2u);
    });
  }
  User().Close();  // ends Connect To
  User().Then([&] { EXPECT_NE(Top()->Control(quillora::kNameField), nullptr); });
  Choose(kShutdown);
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_FALSE(TheServer().IsRunning());
}

TEST_F(ShellTest, ShutdownOrACloseFromOutsideEndsTheProgramWithConnectToOpen) {
  for (const bool shutdown : {true, false}) {
    SCOPED_TRACE(shutdown ? "Shutdown posted (--shutdown)" : "close requested (a signal)");
    StoreSettings();
    Choose(kConnectTo);
    User().Type(L"9");  // typed into the address field, never used
    User().Then([&] {
      ASSERT_NE(Top()->Control(quillora::kViewerAddressField), nullptr);
      if (shutdown) {
        PostMessageW(quillora::MainDialogWindow(), WM_COMMAND, quillora::kCommandShutdown, 0);
      } else {
        quillora::RequestClose();
      }
    });
    EXPECT_EQ(RunEntry(), 0);
    EXPECT_FALSE(User().IdleExpired());
    EXPECT_EQ(quillora::MainDialogWindow(), nullptr);
    UnregisterInstanceWindow();
  }
}

TEST_F(ShellTest, TheFocusComesBackToItsControlAfterConnectTo) {
  StoreSettings();
  User().Key(VK_TAB);
  User().Key(VK_TAB);  // the encoding list
  Choose(kConnectTo);
  User().Close();
  User().Then([&] {
    const ControlView* focused = Top()->Focused();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->id, quillora::kEncodingList);
  });
  User().Close();
  EXPECT_EQ(RunEntry(), 0);
}

TEST_F(ShellTest, StartAtOnceServesWithoutAKey) {
  StoreSettings();
  User().Then([&] { EXPECT_TRUE(TheServer().IsRunning()); });
  Choose(kShutdown);
  quillora::EntryOptions options;
  options.start = true;
  EXPECT_EQ(RunEntry(options), 0);
}

TEST_F(ShellTest, TypedTextIsCutAndStoredAsTheFieldsTakeIt) {
  StoreSettings();
  Erase(User(), 3);
  // Control characters are not typed into a field; the rest is cut to the
  // field's share and stored as UTF-8.
  User().Type(L"\u00c5ngstr\u00f6m\x01\x1b-dev-long-name");
  User().Key(VK_F2);
  User().Close();
  EXPECT_EQ(RunEntry(), 0);
  const std::string expected = "\xc3\x85ngstr\xc3\xb6m-d";  // ten characters
  Bytes stored = Stored(L"sname");
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(std::string(stored.begin(), stored.end() - 1), expected);
}

TEST_F(ShellTest, TheNameFieldStopsAtTenCharactersAsTheyAreTyped) {
  StoreSettings();
  Erase(User(), 3);  // "Pad"
  User().Type(L"Twelve-chars");
  User().Then([] { EXPECT_EQ(Top()->Control(quillora::kNameField)->text, L"Twelve-cha"); });
  User().Close();
  EXPECT_EQ(RunEntry(), 0);
}

TEST_F(ShellTest, OkWithADisplayWhosePortIsNoTcpPortSaysSoSavesNothingAndStaysUp) {
  StoreSettings();
  const Bytes port = Stored(L"port");
  ClearRecordedMessageBoxes();
  User().Key(VK_TAB);  // from Name to Display
  Erase(User(), 5);
  User().Type(L"70000");
  User().Key(VK_F2);
  User().Then([] { EXPECT_TRUE(CurrentScreen().box.has_value()); });
  User().Key(VK_RETURN);  // the box's OK
  User().Then([&] {
    EXPECT_TRUE(Top()->visible);  // still there to be mended
    EXPECT_EQ(Stored(L"port"), port);
  });
  Erase(User(), 5);
  User().Type(L"1");
  User().Key(VK_F2);
  User().Then([] { EXPECT_FALSE(Top()->visible); });
  User().Close();
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_EQ(Stored(L"port"), Sz("1"));
  const auto boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(L"port 75900, which is no TCP port"), std::wstring::npos);
}

TEST_F(ShellTest, TheFirstRunStoresTheDefaults) {
  Choose(kShutdown);
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_EQ(Stored(L"ufreq"), (Bytes{0x33, 0, 0x30, 0, 0x30, 0, 0, 0}));
  EXPECT_EQ(Stored(L"port"), (Bytes{0x30, 0, 0, 0}));
  EXPECT_EQ(Stored(L"log"), (Bytes{0x30, 0, 0, 0}));
}

}  // namespace
}  // namespace shelltest
