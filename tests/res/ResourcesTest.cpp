// The shipped resource files: every resource with its identifiers, texts and
// geometry; both dialogs run from them; bad data is refused by file and line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <random>
#include <string>

#include "platform/ui/HeadlessRenderer.h"
#include "platform/ui/Resources.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/Window.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kShipped = QUILLORA_TEST_RESOURCES;

ResourceSet Shipped() {
  ResourceSet set;
  ResourceError error;
  EXPECT_TRUE(ParseResources(kShipped, set, error)) << error.Describe();
  return set;
}

TEST(ResourceFiles, StringsAndTheSoftKeyMenu) {
  const ResourceSet set = Shipped();
  const std::map<int, std::wstring> strings = {
      {99, L"Ok"}, {102, L"HEXTILE"}, {105, L"RAW"}, {106, L"Quillora Server"}, {107, L"Cmd"}};
  EXPECT_EQ(set.strings, strings);

  ASSERT_EQ(set.menus.count(100), 1u);
  const MenuTemplate& menu = set.menus.at(100);
  ASSERT_EQ(menu.items.size(), 2u);
  EXPECT_EQ(menu.items[0].id, 103);
  EXPECT_EQ(menu.items[0].text, L"Cmd");
  const std::vector<std::pair<int, std::wstring>> popup = {
      {40004, L"Start"}, {104, L"Shutdown"}, {40009, L"Connect To"}};
  ASSERT_EQ(menu.items[0].popup.size(), popup.size());
  for (size_t i = 0; i < popup.size(); ++i) {
    EXPECT_EQ(menu.items[0].popup[i].id, popup[i].first) << i;
    EXPECT_EQ(menu.items[0].popup[i].text, popup[i].second) << i;
    EXPECT_TRUE(menu.items[0].popup[i].popup.empty()) << i;
  }
  EXPECT_EQ(menu.items[1].id, 40007);
  EXPECT_EQ(menu.items[1].text, L"Ok");
  EXPECT_TRUE(menu.items[1].popup.empty());
}

struct ControlRow {
  ControlKind kind;
  int id;
  std::wstring text;
  int x, y, width, height;
  DWORD style;
  int bitmap;
};

void ExpectControls(const DialogTemplate& dialog, const std::vector<ControlRow>& rows) {
  ASSERT_EQ(dialog.controls.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const ControlTemplate& c = dialog.controls[i];
    const ControlRow& r = rows[i];
    SCOPED_TRACE("control " + std::to_string(i));
    EXPECT_EQ(c.kind, r.kind);
    EXPECT_EQ(c.id, r.id);
    EXPECT_EQ(c.text, r.text);
    EXPECT_EQ((std::vector<int>{c.x, c.y, c.width, c.height}),
              (std::vector<int>{r.x, r.y, r.width, r.height}));
    EXPECT_EQ(c.style, r.style);
    EXPECT_EQ(c.bitmap, r.bitmap);
  }
}

// A shipped dialog: both share font, style and an empty title (the shell sets it).
void ExpectDialog(int id, int width, const std::vector<ControlRow>& rows) {
  const ResourceSet set = Shipped();
  ASSERT_EQ(set.dialogs.count(id), 1u);
  const DialogTemplate& d = set.dialogs.at(id);
  EXPECT_EQ(d.width, width);
  EXPECT_EQ(d.font, L"MS Sans Serif");
  EXPECT_EQ(d.fontSize, 8);
  EXPECT_EQ(d.style, WS_VISIBLE | WS_VSCROLL);
  EXPECT_EQ(d.title, L"");
  ExpectControls(d, rows);
}

constexpr DWORD kEdit = WS_BORDER | ES_RIGHT | ES_AUTOHSCROLL;

TEST(ResourceFiles, MainDialog) {
  using K = ControlKind;
  ExpectDialog(
      108, 131,
      {
          {K::Static, -1, L"Name:", 5, 40, 30, 10, 0, 0},
          {K::Edit, 1001, L"", 35, 40, 40, 10, kEdit, 0},
          {K::Static, -1, L"Display:", 5, 55, 30, 10, 0, 0},
          {K::Edit, 1003, L"", 35, 55, 40, 10, kEdit | ES_NUMBER, 0},
          {K::ListBox, 114, L"", 5, 70, 90, 10, LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 0},
          {K::UpDown, 115, L"", 0, 0, 6, 6,
           UDS_WRAP | UDS_ARROWKEYS | UDS_ALIGNRIGHT | UDS_HORZ | UDS_AUTOBUDDY | UDS_SETBUDDYINT,
           0},
          {K::CheckBox, 118, L"Password:", 5, 85, 45, 10, BS_AUTOCHECKBOX, 0},
          {K::Edit, 1002, L"", 60, 85, 40, 10, kEdit | ES_PASSWORD, 0},
          {K::CheckBox, 117, L"Log", 5, 100, 90, 10, BS_AUTOCHECKBOX, 0},
          {K::Bitmap, -1, L"", 5, 0, 157, 38, 0, 119},
      });
}

TEST(ResourceFiles, ConnectToDialog) {
  using K = ControlKind;
  ExpectDialog(120, 179,
               {
                   {K::Bitmap, -1, L"", 7, 0, 157, 38, 0, 119},
                   {K::Static, -1, L"Connect to a listening VNC", 5, 45, 91, 10, 0, 0},
                   {K::Static, -1, L"viewer...", 5, 55, 91, 10, 0, 0},
                   {K::Static, -1, L"Viewer IP:", 5, 70, 37, 10, 0, 0},
                   {K::Edit, 1004, L"", 44, 70, 52, 10, kEdit, 0},
                   {K::Static, -1, L"Viewer Display:", 5, 85, 50, 10, 0, 0},
                   {K::Edit, 1005, L"", 66, 85, 30, 10, kEdit | ES_NUMBER, 0},
               });
}

TEST(ResourceFiles, BannerAndIcon) {
  const ResourceSet set = Shipped();
  ASSERT_EQ(set.bitmaps.count(119), 1u);
  const BitmapResource& banner = set.bitmaps.at(119);
  EXPECT_EQ((std::vector<int>{banner.width, banner.height, banner.colours}),
            (std::vector<int>{236, 62, 16}));
  // The art fits the banner control on a text screen (157 units, 3 to a cell).
  ASSERT_FALSE(banner.art.empty());
  for (const auto& line : banner.art) EXPECT_LE(line.size(), 157u / 3);

  ASSERT_EQ(set.icons.count(120), 1u);
  const IconResource& icon = set.icons.at(120);
  ASSERT_EQ(icon.images.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const IconImage& image = icon.images[i];
    const int side = i == 0 ? 16 : 32;
    EXPECT_EQ((std::vector<int>{image.width, image.height, image.colours}),
              (std::vector<int>{side, side, 16}));
    ASSERT_EQ(image.pixels.size(), static_cast<size_t>(side));
    for (const auto& row : image.pixels) EXPECT_EQ(row.size(), static_cast<size_t>(side));
  }
}

// The shell's dialog set-up as the program does it, enough to bring the
// dialogs up: bar of menu 100, full screen, title string 106, encoding list.
INT_PTR ShellProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      SHMENUBARINFO bar{36, dialog, SHCMBF_HMENU, 100, nullptr, 0, 0, nullptr, 0};
      if (!SHCreateMenuBar(&bar)) {
        EndDialog(dialog, -1);
        return TRUE;
      }
      SHINITDLGINFO full{SHIDIM_FLAGS, dialog, SHIDIF_SIZEDLGFULLSCREEN};
      SHInitDialog(&full);
      ShowWindow(bar.hwndMB, SW_SHOW);
      wchar_t title[81];
      LoadStringW(nullptr, 106, title, 81);
      SetWindowTextW(dialog, title);
      if (HWND list = GetDlgItem(dialog, 114)) {
        for (UINT id : {102u, 105u}) {
          wchar_t line[80];
          LoadStringW(nullptr, id, line, 80);
          SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
        }
        SendMessageW(list, LB_SETCURSEL, 0, 0);
      }
      return TRUE;
    }
    case WM_COMMAND:
      if (LoWord(wparam) == 40007) EndDialog(dialog, 7);
      return TRUE;
    case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
    default: return FALSE;
  }
}

class ResourceDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ResourceError error;
    ASSERT_TRUE(LoadResources(kShipped, error)) << error.Describe();
    renderer = std::make_shared<HeadlessRenderer>(HeadlessRenderer::Settings{10s});
    SetRenderer(renderer);
  }
  void TearDown() override {
    EXPECT_FALSE(renderer->IdleExpired()) << "the script left a window up";
    SetRenderer(nullptr);
  }
  static int FocusedId() {
    const ScreenModel screen = CurrentScreen();
    const ControlView* c = screen.Top()->Focused();
    return c ? c->id : 0;
  }
  // Checks the screen and walks the focus once round with Tab.
  void Expect(const std::vector<std::pair<int, std::wstring>>& texts,
              const std::vector<int>& focusOrder) {
    renderer->Then([texts] {
      const ScreenModel screen = CurrentScreen();
      const DialogView* top = screen.Top();
      ASSERT_NE(top, nullptr);
      EXPECT_EQ(top->title, L"Quillora Server");
      EXPECT_TRUE(top->fullScreen);
      EXPECT_EQ(top->softKeys, (std::vector<std::wstring>{L"Cmd", L"Ok"}));
      std::vector<std::wstring> statics;
      for (const auto& c : top->controls) {
        if (c.kind == ControlKind::Static) statics.push_back(c.text);
      }
      for (const auto& [id, text] : texts) {
        if (id < 0) {
          EXPECT_NE(std::find(statics.begin(), statics.end(), text), statics.end()) << text.size();
        } else {
          ASSERT_NE(top->Control(id), nullptr) << id;
          EXPECT_EQ(top->Control(id)->text, text) << id;
        }
      }
      // The banner's art is what a text screen shows at the top.
      int scroll = 0;
      const TextLayout layout = LayOut(screen, 64, 24, scroll);
      bool banner = false;
      for (const auto& row : layout.rows) banner |= row.find(L"QUILLORA  SERVER") != row.npos;
      EXPECT_TRUE(banner);
    });
    for (size_t i = 0; i < focusOrder.size(); ++i) {
      renderer->Then([&focusOrder, i] { EXPECT_EQ(FocusedId(), focusOrder[i]) << i; });
      renderer->Key(VK_TAB);
    }
    renderer->Then([&focusOrder] { EXPECT_EQ(FocusedId(), focusOrder[0]) << "wrapped"; });
    renderer->Key(VK_F2);
  }
  std::shared_ptr<HeadlessRenderer> renderer;
};

TEST_F(ResourceDialogs, MainDialogComesUpWithItsTextsAndFocusOrder) {
  const std::vector<int> order = {1001, 1003, 114, 118, 1002, 117};
  Expect({{-1, L"Name:"}, {-1, L"Display:"}, {118, L"Password:"}, {117, L"Log"}}, order);
  renderer->Then([] {
    const ScreenModel screen = CurrentScreen();
    EXPECT_EQ(screen.Top()->Control(114)->lines,
              (std::vector<std::wstring>{L"HEXTILE", L"RAW"}));
  });
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(108), nullptr, ShellProc, 0), 7);
}

TEST_F(ResourceDialogs, ConnectToDialogComesUpWithItsTextsAndFocusOrder) {
  const std::vector<int> order = {1004, 1005};
  Expect({{-1, L"Connect to a listening VNC"},
          {-1, L"viewer..."},
          {-1, L"Viewer IP:"},
          {-1, L"Viewer Display:"}},
         order);
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(120), nullptr, ShellProc, 0), 7);
}

// A copy of the shipped files in a fresh folder, one of them replaced.
class BadResources : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("quillora-res-" + std::to_string(std::random_device()()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Fresh();
  }
  // The shipped files again, for the next case.
  void Fresh() {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* name :
         {"strings.txt", "menus.txt", "dialogs.txt", "bitmaps.txt", "icons.txt"}) {
      fs::copy_file(kShipped / name, folder / name);
    }
  }
  void TearDown() override { fs::remove_all(folder); }
  void Write(const char* name, const std::string& text) {
    std::ofstream(folder / name, std::ios::trunc) << text;
  }
  fs::path folder;
};

TEST_F(BadResources, ErrorsNameTheFileAndLine) {
  struct Case {
    const char* file;
    std::string text;
    int line;
    const char* message;  // a part of the message
  };
  const std::string dialogHead = "dialog 5 100 0 \"MS Sans Serif\" 8 WS_VISIBLE \"\"\n";
  const Case cases[] = {
      {"strings.txt", "# c\nstring 99 \"Ok\"\nstring 98 Ok\n", 3, "quoted text"},
      {"strings.txt", "string 99 \"Ok\n", 1, "closing quote"},
      {"strings.txt", "string 99 \"a\\n\"\n", 1, "escape"},
      {"strings.txt", "string 70000 \"x\"\n", 1, "out of range"},
      {"strings.txt", "string x1 \"x\"\n", 1, "no number"},
      {"strings.txt", "string 1 \"a\"\nstring 1 \"b\"\n", 2, "defined twice"},
      {"strings.txt", "string 1 \"a\" extra\n", 1, "unexpected 'extra'"},
      {"strings.txt", "text 1 \"a\"\n", 1, "expected 'string'"},
      {"menus.txt", "menu 100\npopup 1 \"A\"\npopup 2 \"B\"\n", 3, "popup inside a popup"},
      {"menus.txt", "\n\nmenu 100\nitem 1 \"A\"\n", 3, "no 'end'"},
      {"menus.txt", "menu 100\nend\n", 2, "without items"},
      {"dialogs.txt", dialogHead + "button 1 \"x\" 0 0 1 1 0\nend\n", 2, "control kind 'button'"},
      {"dialogs.txt", dialogHead + "edit 1 \"\" 0 0 1 1 WS_BORDER|ES_CENTER\nend\n", 2,
       "unknown style 'ES_CENTER'"},
      {"dialogs.txt", dialogHead + "edit 1 \"\" 0 0 0 1 0\nend\n", 2, "width out of range"},
      {"dialogs.txt", dialogHead + "static - \"\" 0 0 1\nend\n", 2, "missing height"},
      {"dialogs.txt", dialogHead + "bitmap - \"\" 0 0 1 1 0\nend\n", 2, "bitmap <id>"},
      {"dialogs.txt", dialogHead + "bitmap - \"\" 0 0 1 1 0 bitmap 7\nend\n", 2,
       "bitmap 7, which bitmaps.txt does not define"},
      {"bitmaps.txt", "bitmap 119 236 62 16\nart\n", 1, "no 'end'"},
      {"bitmaps.txt", "bitmap 119 236 62\nart\nend\n", 1, "missing colour count"},
      {"icons.txt", "icon 120\nimage 2 2 16\n00\n0\nend\n", 4, "row of 1 digits"},
      {"icons.txt", "icon 120\nimage 2 2 16\n0g\n", 3, "no hex digit"},
      {"icons.txt", "icon 120\nimage 2 2 4\n04\n", 3, "beyond the image's colours"},
      {"icons.txt", "icon 120\nimage 2 2 16\n00\n", 1, "not complete"},
  };
  for (const auto& c : cases) {
    Fresh();
    Write(c.file, c.text);
    ResourceSet set;
    ResourceError error;
    EXPECT_FALSE(ParseResources(folder, set, error)) << c.file << ": " << c.text;
    EXPECT_EQ(error.file, (folder / c.file).string()) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.Describe();
    EXPECT_EQ(error.Describe().rfind(error.file, 0), 0u) << error.Describe();
  }
}

TEST_F(BadResources, WindowsLineEndsAndCommentsAreAccepted) {
  Write("strings.txt", "# comment\r\n\r\n  string 106 \"Quillora Server\"\r\n");
  Write("bitmaps.txt", "bitmap 119 236 62 16\r\n# part of the art\r\n\r\nend\r\n");
  ResourceSet set;
  ResourceError error;
  ASSERT_TRUE(ParseResources(folder, set, error)) << error.Describe();
  EXPECT_EQ(set.strings.at(106), L"Quillora Server");
  EXPECT_EQ(set.bitmaps.at(119).art, (std::vector<std::wstring>{L"# part of the art", L""}));
}

TEST_F(BadResources, AMissingFileIsNamed) {
  fs::remove(folder / "menus.txt");
  ResourceError error;
  EXPECT_FALSE(LoadResources(folder, error));
  EXPECT_EQ(error.Describe(), (folder / "menus.txt").string() + ": cannot be read");
}

TEST_F(BadResources, NothingIsRegisteredUnlessEveryFileIsSound) {
  ResourceError error;
  ASSERT_TRUE(LoadResources(kShipped, error)) << error.Describe();
  Write("strings.txt", "string 106 \"Changed\"\n");
  Write("icons.txt", "icon 120\n");
  EXPECT_FALSE(LoadResources(folder, error));
  wchar_t title[81];
  LoadStringW(nullptr, 106, title, 81);
  EXPECT_EQ(std::wstring(title), L"Quillora Server");
}

TEST(ResourceFolder, SetAtStartOrBesideTheBinary) {
  SetResourceFolder({});
  EXPECT_EQ(ResourceFolder().filename(), "res");
  EXPECT_EQ(fs::canonical(ResourceFolder().parent_path()),
            fs::canonical(fs::read_symlink("/proc/self/exe").parent_path()));
  ResourceError error;
  EXPECT_TRUE(LoadResources(error)) << error.Describe();  // the build put a copy there
  SetResourceFolder(kShipped);
  EXPECT_EQ(ResourceFolder(), kShipped);
  EXPECT_TRUE(LoadResources(error)) << error.Describe();
  SetResourceFolder({});
}

}  // namespace
