// Windows, dialogs, controls, menus and the soft-key bar under the names the
// program uses. A small dialog manager of our own keeps every window in a table
// (an HWND is a key into it), runs one modal loop per dialog on the calling
// thread and hands the picture to a renderer (see Renderer.h).
//
// Dialog templates are C++ data (DialogTemplate below), registered with
// RegisterDialogResource like menus and strings; the program's own are read
// from its resource files (Resources.h), which registers them all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Types.h"
#include "platform/Handles.h"
#include "platform/input/VirtualKeys.h"
#include "platform/ui/MessageBox.h"

namespace platform {

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using INT_PTR = intptr_t;
using HINSTANCE = HMODULE;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

inline constexpr uint32_t LoWord(uintptr_t value) { return value & 0xFFFF; }
inline constexpr uint32_t HiWord(uintptr_t value) { return (value >> 16) & 0xFFFF; }
inline constexpr LPARAM MakeLParam(uint32_t low, uint32_t high) {
  return static_cast<LPARAM>((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}

// Messages.
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_HOTKEY = 0x0312;
inline constexpr UINT WM_USER = 0x0400;

// WM_ACTIVATE's low word.
inline constexpr uint32_t WA_INACTIVE = 0;
inline constexpr uint32_t WA_ACTIVE = 1;

// Control messages and their answers.
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT UDM_GETBUDDY = WM_USER + 106;
inline constexpr LRESULT LB_ERR = -1;
inline constexpr LRESULT LB_ERRSPACE = -2;
inline constexpr WPARAM BST_UNCHECKED = 0;
inline constexpr WPARAM BST_CHECKED = 1;
// Notification codes (the high word of WM_COMMAND's first parameter).
inline constexpr uint32_t BN_CLICKED = 0;
inline constexpr uint32_t LBN_SELCHANGE = 1;
inline constexpr uint32_t EN_CHANGE = 0x0300;

inline constexpr int IDCANCEL = 2;

// Window and control styles a template may carry.
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_NUMBER = 0x2000;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
inline constexpr DWORD LBS_NOTIFY = 0x0001;
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
inline constexpr DWORD UDS_WRAP = 0x0001;
inline constexpr DWORD UDS_SETBUDDYINT = 0x0002;
inline constexpr DWORD UDS_ALIGNRIGHT = 0x0004;
inline constexpr DWORD UDS_AUTOBUDDY = 0x0010;
inline constexpr DWORD UDS_ARROWKEYS = 0x0020;
inline constexpr DWORD UDS_HORZ = 0x0040;

// ShowWindow.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;


// The shell's soft-key bar and full-screen dialogs.
inline constexpr DWORD SHCMBF_HMENU = 0x0010;
inline constexpr UINT SHCMBM_OVERRIDEKEY = WM_USER + 403;
inline constexpr uint32_t SHMBOF_NODEFAULT = 0x1;
inline constexpr uint32_t SHMBOF_NOTIFY = 0x2;
inline constexpr DWORD SHIDIM_FLAGS = 0x1;
inline constexpr DWORD SHIDIF_SIZEDLGFULLSCREEN = 0x4;

enum class ControlKind { Static, Bitmap, Edit, CheckBox, ListBox, UpDown };

struct ControlTemplate {
  ControlKind kind;
  int id;  // -1: none
  std::wstring text;
  int x;  // position and size in dialog units
  int y;
  int width;
  int height;
  DWORD style;
  int bitmap;  // bitmap resource of a Bitmap control
};

struct DialogTemplate {
  int width;  // dialog units
  int height;
  std::wstring font;
  int fontSize;
  DWORD style;
  std::wstring title;
  std::vector<ControlTemplate> controls;  // template order is focus order
};

// A menu: an item with a popup opens it, the others are commands.
struct MenuItem {
  int id;
  std::wstring text;
  std::vector<MenuItem> popup;
};
struct MenuTemplate {
  std::vector<MenuItem> items;
};

struct SHMENUBARINFO {
  DWORD cbSize;
  HWND hwndParent;
  DWORD dwFlags;
  UINT nToolBarId;
  HINSTANCE hInstRes;
  int nBmpId;
  int cBmpImages;
  HWND hwndMB;  // out: the bar
  DWORD clrBk;
};

struct SHINITDLGINFO {
  DWORD dwMask;
  HWND hDlg;
  DWORD dwFlags;
};

// Resources. One module: the instance argument is not looked at. Resources
// are named by number only (MAKEINTRESOURCEW).
using HRSRC = struct ResourceInfo*;
using HGLOBAL = const void*;
inline const wchar_t* MAKEINTRESOURCEW(int id) {
  return reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(static_cast<uint16_t>(id)));
}
inline const wchar_t* const RT_MENU = MAKEINTRESOURCEW(4);
inline const wchar_t* const RT_DIALOG = MAKEINTRESOURCEW(5);

void RegisterMenuResource(int id, MenuTemplate menu);
void RegisterStringResource(int id, std::wstring text);
void RegisterDialogResource(int id, DialogTemplate dialog);
// A dialog resource: FindResourceW(instance, MAKEINTRESOURCEW(id), RT_DIALOG),
// then LoadResource gives the template that DialogBoxIndirectParamW takes.
HRSRC FindResourceW(HINSTANCE instance, const wchar_t* name, const wchar_t* type);
HGLOBAL LoadResource(HINSTANCE instance, HRSRC resource);
const DialogTemplate* LockResource(HGLOBAL data);

// Runs the dialog modally on this thread and returns EndDialog's code; -1 when
// it cannot be made (no template or procedure, or another thread's dialog is up).
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const DialogTemplate* dialog, HWND owner,
                                DLGPROC procedure, LPARAM parameter);
// The same with a registered dialog resource.
INT_PTR DialogBoxParamW(HINSTANCE instance, const wchar_t* name, HWND owner, DLGPROC procedure,
                        LPARAM parameter);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
// A dialog's procedure runs on the caller's thread; post from other threads.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Safe from any thread: the message is dispatched by the running modal loop.
BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL SetWindowTextW(HWND window, const wchar_t* text);
int GetWindowTextW(HWND window, wchar_t* buffer, int maxCount);
int GetWindowTextLengthW(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
HWND SetFocus(HWND window);
HWND GetFocus();
HWND GetDesktopWindow();
int LoadStringW(HINSTANCE instance, UINT id, wchar_t* buffer, int maxCount);
BOOL SHInitDialog(SHINITDLGINFO* info);
BOOL SHCreateMenuBar(SHMENUBARINFO* info);
// Hands the Back key of a WM_HOTKEY to the focused control: an edit field
// takes it as Backspace; other controls ignore it.
void SHSendBackToFocusWindow(UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace platform
