// The terminal picture of a dialog: dialog units to cells, the soft-key bar,
// the popup, vertical scrolling and message boxes.
#include <gtest/gtest.h>

#include "TestDialog.h"
#include "platform/ui/TextLayout.h"

namespace uitest {
namespace {

using namespace platform;
using namespace std::chrono_literals;

class TextLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestResources();
    Messages().clear();
    CurrentBehaviour() = {};
    renderer = std::make_shared<HeadlessRenderer>(HeadlessRenderer::Settings{10s});
    SetRenderer(renderer);
  }
  void TearDown() override {
    EXPECT_FALSE(renderer->IdleExpired());
    SetRenderer(nullptr);
  }
  static HWND Item(int id) { return GetDlgItem(CurrentScreen().Top()->window, id); }
  static std::wstring Cells(const TextLayout& layout, int row, int column, int count) {
    return layout.rows[row].substr(column, count);
  }
  std::shared_ptr<HeadlessRenderer> renderer;
};

TEST_F(TextLayoutTest, ControlsSitAtTheirDialogUnitsInCells) {
  renderer->Then([] {
    SetWindowTextW(CurrentScreen().Top()->window, L"Quillora Server");
    SetWindowTextW(Item(kName), L"abc");
    SetWindowTextW(Item(kSecret), L"hidden");
    SendMessageW(Item(kPassword), BM_SETCHECK, BST_CHECKED, 0);
    int scroll = 0;
    const TextLayout layout = LayOut(CurrentScreen(), 60, 30, scroll);
    ASSERT_EQ(layout.rows.size(), 30u);
    EXPECT_EQ(layout.rows[0].substr(0, 15), L"Quillora Server");  // the title bar
    EXPECT_EQ(layout.marks[0][0], 'r');
    // y 40 -> row 5 below the title bar; x 5 -> column 1; x 35, 40 wide -> 11..23.
    EXPECT_EQ(Cells(layout, 6, 1, 5), L"Name:");
    EXPECT_EQ(Cells(layout, 6, 11, 13), L"[        abc]");  // right-aligned
    EXPECT_EQ(layout.marks[6][12], 'r');                    // focused
    EXPECT_EQ(layout.cursorRow, 6);
    EXPECT_EQ(layout.cursorColumn, 22);
    EXPECT_EQ(Cells(layout, 9, 1, 30), L"< HEXTILE                    >");
    EXPECT_EQ(Cells(layout, 11, 1, 13), L"[x] Password:");
    EXPECT_EQ(Cells(layout, 11, 20, 13), L"[     ******]");  // masked, never the text
    EXPECT_EQ(layout.rows[11].find(L"hidden"), std::wstring::npos);
    EXPECT_EQ(Cells(layout, 13, 1, 7), L"[ ] Log");
    // The banner: a frame with the title in its middle row.
    EXPECT_EQ(Cells(layout, 1, 1, 4), L"====");
    EXPECT_NE(layout.rows[3].find(L"Quillora Server"), std::wstring::npos);
    // The soft-key bar on the last row.
    EXPECT_EQ(Cells(layout, 29, 0, 3), L"Cmd");
    EXPECT_EQ(Cells(layout, 29, 58, 2), L"Ok");
    EXPECT_EQ(SoftKeyAt(layout, 1, 29), 0);
    EXPECT_EQ(SoftKeyAt(layout, 59, 29), 1);
    EXPECT_EQ(SoftKeyAt(layout, 30, 29), -1);
    EXPECT_EQ(SoftKeyAt(layout, 1, 28), -1);
  });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
}

TEST_F(TextLayoutTest, ALongTextShowsItsEndAndThePopupStandsOnItsSoftKey) {
  renderer->Then([] { SetWindowTextW(Item(kName), L"0123456789ABCDEF"); });
  renderer->Key(VK_F1);
  renderer->Key(VK_DOWN);
  renderer->Then([] {
    int scroll = 0;
    const TextLayout layout = LayOut(CurrentScreen(), 40, 20, scroll);
    EXPECT_EQ(Cells(layout, 6, 11, 13), L"[56789ABCDEF]");
    EXPECT_EQ(Cells(layout, 16, 1, 5), L"Start");
    EXPECT_EQ(Cells(layout, 17, 1, 8), L"Shutdown");
    EXPECT_EQ(layout.marks[17][1], 'r');  // the selected item
    EXPECT_EQ(layout.marks[16][1], ' ');
    EXPECT_EQ(Cells(layout, 18, 1, 10), L"Connect To");
    EXPECT_EQ(layout.cursorRow, -1);  // no caret while the popup is open
  });
  renderer->Key(VK_F1);
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
}

TEST_F(TextLayoutTest, AShortTerminalScrollsToTheFocusedControl) {
  renderer->Key(VK_TAB, true);  // "Log", the last row of the dialog
  renderer->Then([] {
    int scroll = 0;
    TextLayout layout = LayOut(CurrentScreen(), 40, 8, scroll);  // 6 dialog rows in view
    EXPECT_EQ(scroll, 7);  // Log is on dialog row 12: rows 7..12 are shown
    EXPECT_EQ(Cells(layout, 6, 1, 7), L"[ ] Log");
    EXPECT_EQ(layout.rows[1][39], L'^');
    EXPECT_EQ(Cells(layout, 7, 0, 3), L"Cmd");
    // Back to the first field: the view follows it up.
    SetFocus(Item(kName));
    layout = LayOut(CurrentScreen(), 40, 8, scroll);
    EXPECT_EQ(scroll, 5);
    EXPECT_EQ(Cells(layout, 1, 1, 5), L"Name:");
    EXPECT_EQ(layout.rows[6][39], L'v');
  });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
}

TEST_F(TextLayoutTest, AHiddenDialogLeavesTheStatusLine) {
  renderer->Then([] {
    SetStatusLine(L"Running on port 5900, 0 viewers");
    ShowWindow(CurrentScreen().Top()->window, SW_HIDE);
    int scroll = 0;
    TextLayout layout = LayOut(CurrentScreen(), 40, 10, scroll);
    EXPECT_EQ(Cells(layout, 0, 0, 31), L"Running on port 5900, 0 viewers");
    for (int r = 1; r < 10; ++r) EXPECT_EQ(layout.rows[r], std::wstring(40, L' '));
    ShowWindow(CurrentScreen().Top()->window, SW_SHOW);
    layout = LayOut(CurrentScreen(), 40, 10, scroll);
    EXPECT_EQ(layout.rows[0].find(L"Running"), std::wstring::npos);
    SetStatusLine(L"");
  });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
}

TEST_F(TextLayoutTest, EachLineOfTheStatusHasARowOfItsOwn) {
  renderer->Then([] {
    SetStatusLine(L"Running on port 5900\nNO PASSWORD\n");
    ShowWindow(CurrentScreen().Top()->window, SW_HIDE);
    int scroll = 0;
    const TextLayout layout = LayOut(CurrentScreen(), 40, 10, scroll);
    EXPECT_EQ(layout.rows[0], L"Running on port 5900" + std::wstring(20, L' '));
    EXPECT_EQ(layout.rows[1], L"NO PASSWORD" + std::wstring(29, L' '));
    for (int r = 2; r < 10; ++r) EXPECT_EQ(layout.rows[r], std::wstring(40, L' '));
    ShowWindow(CurrentScreen().Top()->window, SW_SHOW);
    SetStatusLine(L"");
  });
  renderer->Key(VK_F2);
  EXPECT_EQ(RunTestDialog(), 7);
}

TEST_F(TextLayoutTest, TinyTerminalsAndBoxesStayInsideTheGrid) {
  CurrentBehaviour().command = [](HWND dialog, int id) {
    if (id != kOk) return;
    MessageBoxW(dialog, L"Could not set port value", L"Quillora", MB_OK);
    EndDialog(dialog, 7);
  };
  renderer->Then([] {
    for (const auto& [columns, rows] : {std::pair{1, 1}, {5, 2}, {10, 3}, {200, 100}}) {
      int scroll = 0;
      const TextLayout layout = LayOut(CurrentScreen(), columns, rows, scroll);
      ASSERT_EQ(static_cast<int>(layout.rows.size()), rows);
      for (int r = 0; r < rows; ++r) {
        EXPECT_EQ(static_cast<int>(layout.rows[r].size()), columns);
        EXPECT_EQ(static_cast<int>(layout.marks[r].size()), columns);
      }
    }
  });
  renderer->Key(VK_F2);
  renderer->Then([] {
    int scroll = 0;
    const TextLayout layout = LayOut(CurrentScreen(), 40, 20, scroll);
    bool text = false;
    bool caption = false;
    for (const auto& row : layout.rows) {
      text = text || row.find(L"Could not set port value") != std::wstring::npos;
      caption = caption || row.find(L"Quillora") != std::wstring::npos;
    }
    EXPECT_TRUE(text);
    EXPECT_TRUE(caption);
    EXPECT_EQ(layout.cursorRow, -1);
    const TextLayout narrow = LayOut(CurrentScreen(), 12, 20, scroll);
    for (const auto& row : narrow.rows) EXPECT_EQ(row.size(), 12u);
  });
  renderer->Key(VK_RETURN);
  EXPECT_EQ(RunTestDialog(), 7);
}

}  // namespace
}  // namespace uitest
