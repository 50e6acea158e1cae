// Messages and input that other threads post while a dialog runs on this one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestDialog.h"
#include "platform/ui/MessageBox.h"

namespace uitest {
namespace {

using namespace platform;
using namespace std::chrono_literals;

class DialogThreadsTest : public DialogFixture {
 protected:
  // No script: the loop waits for what the other threads post.
  DialogThreadsTest() : DialogFixture(20s) {}

  // The running dialog, once the loop has drawn it.
  static HWND WaitForDialog() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto screen = CurrentScreen();
      if (const DialogView* top = screen.Top()) return top->window;
      std::this_thread::yield();
    }
    return nullptr;
  }
};

TEST_F(DialogThreadsTest, PostedMessagesAndInputReachTheDialogInOrder) {
  constexpr int kPosts = 200;
  std::vector<int> commands;
  CurrentBehaviour().command = [&](HWND dialog, int id) {
    commands.push_back(id);
    if (id == kOk) EndDialog(dialog, 7);
  };
  std::thread poster([] {
    const HWND dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    for (int i = 0; i < kPosts; ++i) {
      EXPECT_TRUE(PostMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(50000 + i), 0));
      if (i % 50 == 0) PostInput(InputEvent::Character(static_cast<wchar_t>(L'a' + i / 50)));
      // Reading the screen from this thread goes on beside the loop.
      (void)CurrentScreen();
    }
    PostMessageW(dialog, WM_COMMAND, kOk, 0);
  });
  const INT_PTR code = RunTestDialog();
  poster.join();
  EXPECT_EQ(code, 7);
  ASSERT_EQ(commands.size(), static_cast<size_t>(kPosts + 1));
  for (int i = 0; i < kPosts; ++i) EXPECT_EQ(commands[i], 50000 + i);
  EXPECT_EQ(commands.back(), kOk);
}

TEST_F(DialogThreadsTest, InputFedFromAnotherThreadIsTypedIntoTheFocusedField) {
  std::wstring seen;
  CurrentBehaviour().command = [&](HWND dialog, int id) {
    if (id != kOk) return;
    wchar_t text[32];
    GetWindowTextW(GetDlgItem(dialog, kName), text, 32);
    seen = text;
    EndDialog(dialog, 7);
  };
  std::thread feeder([this] {
    ASSERT_NE(WaitForDialog(), nullptr);
    renderer->Type(L"remote");
    renderer->Key(VK_F2);
  });
  EXPECT_EQ(RunTestDialog(), 7);
  feeder.join();
  EXPECT_EQ(seen, L"remote");
}

TEST_F(DialogThreadsTest, EndDialogAndShowWindowFromAnotherThreadWakeTheLoop) {
  std::thread other([] {
    const HWND dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_HIDE);
    EndDialog(dialog, 3);
  });
  EXPECT_EQ(RunTestDialog(), 3);
  other.join();
}

TEST_F(DialogThreadsTest, ABoxOnAnotherThreadDoesNotWaitWhileADialogRuns) {
  std::atomic<int> answer{0};
  std::thread server([&] {
    const HWND dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    answer = MessageBoxW(nullptr, L"Could not start", L"Quillora", MB_OK);
    // A dialog is refused on a second thread while one runs.
    const DialogTemplate t = TestTemplate();
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &t, nullptr, TestProc, 0), -1);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(RunTestDialog(), 99);
  server.join();
  EXPECT_EQ(answer, IDOK);
  EXPECT_FALSE(CurrentScreen().box.has_value());
  EXPECT_EQ(RecordedMessageBoxes().size(), 1u);
}

TEST_F(DialogThreadsTest, TheDefaultRendererAnswersBoxesSoAServiceNeverHangsOnOne) {
  SetRenderer(nullptr);
  int answered = 0;
  CurrentBehaviour().command = [&](HWND dialog, int id) {
    if (id != kOk) return;
    // Two boxes in a row, the second right after the first.
    answered += MessageBoxW(dialog, L"Could not set port value", L"Quillora", MB_OK) == IDOK;
    answered += MessageBoxW(dialog, L"Could not set log value", L"Quillora", MB_OK) == IDOK;
    EndDialog(dialog, 7);
  };
  std::thread service([] {
    const HWND dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    PostMessageW(dialog, WM_COMMAND, kOk, 0);
  });
  EXPECT_EQ(RunTestDialog(), 7);
  service.join();
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(RecordedMessageBoxes().size(), 2u);
}

}  // namespace
}  // namespace uitest
