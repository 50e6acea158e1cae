#include "TestDialog.h"

#include "platform/Faults.h"
#include "platform/ui/MessageBox.h"

namespace uitest {

using namespace platform;

DialogTemplate TestTemplate() {
  const DWORD edit = WS_BORDER | ES_RIGHT | ES_AUTOHSCROLL;
  return DialogTemplate{
      131,
      200,
      L"MS Sans Serif",
      8,
      WS_VISIBLE | WS_VSCROLL,
      L"",
      {
          {ControlKind::Static, -1, L"Name:", 5, 40, 30, 10, 0, 0},
          {ControlKind::Edit, kName, L"", 35, 40, 40, 10, edit, 0},
          {ControlKind::Static, -1, L"Display:", 5, 55, 30, 10, 0, 0},
          {ControlKind::Edit, kDisplay, L"", 35, 55, 40, 10, edit | ES_NUMBER, 0},
          {ControlKind::ListBox, kList, L"", 5, 70, 90, 10, LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
           0},
          {ControlKind::UpDown, kSpinner, L"", 0, 0, 6, 6,
           UDS_WRAP | UDS_ARROWKEYS | UDS_ALIGNRIGHT | UDS_HORZ | UDS_AUTOBUDDY |
               UDS_SETBUDDYINT,
           0},
          {ControlKind::CheckBox, kPassword, L"Password:", 5, 85, 45, 10, BS_AUTOCHECKBOX, 0},
          {ControlKind::Edit, kSecret, L"", 60, 85, 40, 10, edit | ES_PASSWORD, 0},
          {ControlKind::CheckBox, kLog, L"Log", 5, 100, 90, 10, BS_AUTOCHECKBOX, 0},
          {ControlKind::Bitmap, -1, L"", 5, 0, 157, 38, 0, 119},
      }};
}

void RegisterTestResources() {
  RegisterMenuResource(kMenu, MenuTemplate{{
                                  {103,
                                   L"Cmd",
                                   {{kStart, L"Start", {}},
                                    {kShutdown, L"Shutdown", {}},
                                    {kConnect, L"Connect To", {}}}},
                                  {kOk, L"Ok", {}},
                              }});
  RegisterStringResource(102, L"HEXTILE");
  RegisterStringResource(105, L"RAW");
}

std::vector<Message>& Messages() {
  static std::vector<Message> messages;
  return messages;
}

Behaviour& CurrentBehaviour() {
  static Behaviour behaviour;
  return behaviour;
}

std::vector<Message> MessagesOf(UINT message) {
  std::vector<Message> out;
  for (const auto& m : Messages()) {
    if (m.message == message) out.push_back(m);
  }
  return out;
}

INT_PTR TestProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  Messages().push_back({dialog, message, wparam, lparam});
  Behaviour& behaviour = CurrentBehaviour();
  switch (message) {
    case WM_INITDIALOG: {
      SHMENUBARINFO bar{36, dialog, SHCMBF_HMENU, kMenu, nullptr, 0, 0, nullptr, 0};
      if (!SHCreateMenuBar(&bar)) {
        EndDialog(dialog, -1);
        return TRUE;
      }
      if (behaviour.overrideBack) {
        SendMessageW(bar.hwndMB, SHCMBM_OVERRIDEKEY, VK_TBACK,
                     MakeLParam(SHMBOF_NODEFAULT | SHMBOF_NOTIFY, SHMBOF_NODEFAULT | SHMBOF_NOTIFY));
      }
      SHINITDLGINFO full{SHIDIM_FLAGS, dialog, SHIDIF_SIZEDLGFULLSCREEN};
      SHInitDialog(&full);
      ShowWindow(bar.hwndMB, SW_SHOW);
      HWND list = GetDlgItem(dialog, kList);
      wchar_t line[80];
      for (UINT id : {102u, 105u}) {
        LoadStringW(nullptr, id, line, 80);
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
      }
      SendMessageW(list, LB_SETCURSEL, 0, 0);
      SendMessageW(GetDlgItem(dialog, kName), EM_LIMITTEXT, kNameLimit, 0);
      if (behaviour.init) behaviour.init(dialog);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = static_cast<int>(LoWord(wparam));
      if (lparam != 0) return TRUE;  // a control's notification
      if (behaviour.command) {
        behaviour.command(dialog, id);
      } else if (id == kOk) {
        EndDialog(dialog, 7);
      } else if (id == kShutdown) {
        EndDialog(dialog, 0);
      }
      return TRUE;
    }
    case WM_HOTKEY: SHSendBackToFocusWindow(message, wparam, lparam); return TRUE;
    case WM_CLOSE: EndDialog(dialog, 99); return TRUE;
    case WM_ACTIVATE:
    case WM_INITMENUPOPUP: return TRUE;
    default: return FALSE;
  }
}

INT_PTR RunTestDialog() {
  const DialogTemplate dialog = TestTemplate();
  return DialogBoxIndirectParamW(nullptr, &dialog, nullptr, TestProc, 0);
}

void DialogFixture::SetUp() {
  RegisterTestResources();
  Messages().clear();
  CurrentBehaviour() = {};
  ClearRecordedMessageBoxes();
  ResetFaults();
  renderer = std::make_shared<HeadlessRenderer>(HeadlessRenderer::Settings{idleLimit});
  SetRenderer(renderer);
}

void DialogFixture::TearDown() {
  EXPECT_FALSE(renderer->IdleExpired()) << "the script left a window up";
  SetRenderer(nullptr);
  ResetFaults();
}

}  // namespace uitest
