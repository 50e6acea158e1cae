// The Connect To dialog: the device connects out to a viewer that listens.
#include <atomic>
#include <chrono>
#include <string>

#include "QuilloraMain.h"
#include "QuilloraMainInternal.h"
#include "QuilloraMainSettings.h"
#include "log/DebugLog.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "platform/winsock/Winsock.h"
#include "server/SetupConnection.h"
#include "server/VNCServer.h"

namespace quillora {

using namespace platform;

namespace {

std::atomic<std::chrono::milliseconds::rep> gConnectLimitMs{10'000};
HWND gConnectFocus = nullptr;

// "Viewer Display:" is the viewer's port when it holds a number from 1 to
// 65535; anything else keeps the port listening viewers use by default.
uint16_t ViewerPort(HWND dialog) {
  const std::wstring text = FieldChars(dialog, kViewerDisplayField, 16);
  if (text.empty() || text.size() > 5) return kViewerPort;
  uint32_t port = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return kViewerPort;
    port = port * 10 + static_cast<uint32_t>(c - L'0');
  }
  return port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : kViewerPort;
}

// Windows Sockets held for one connect out, whether or not the listening
// thread has them: it starts them on its own thread and may have given up.
class SocketsInUse {
 public:
  SocketsInUse() {
    WSADATA data{};
    started = WSAStartup(MakeWord(1, 1), &data) == 0;
  }
  ~SocketsInUse() {
    if (started) WSACleanup();
  }
  SocketsInUse(const SocketsInUse&) = delete;
  SocketsInUse& operator=(const SocketsInUse&) = delete;

 private:
  bool started = false;
};

}  // namespace

void SetConnectLimit(std::chrono::milliseconds limit) { gConnectLimitMs = limit.count(); }

bool ConnectToViewer(HWND dialog) {
  DebugPrint(L"#100 Start connecting out\n");
  detail::StartServer();

  const std::wstring address = FieldChars(dialog, kViewerAddressField, kViewerAddressChars);
  const std::string address8 = WideToUtf8(address);
  const uint16_t port = ViewerPort(dialog);
  MessageBoxW(dialog, address.c_str(), L"Feedback", MB_OK);

  SocketsInUse sockets;
  const SOCKET viewer = platform::socket(kAfInet, kSockStream, 0);
  if (viewer == INVALID_SOCKET) {
    DebugPrint(L"#101 Create Socket failed!\n");
    return false;
  }
  sockaddr_in to{};
  to.sin_family = static_cast<uint16_t>(kAfInet);
  to.sin_port = htons(port);
  to.sin_addr.s_addr = inet_addr(address8.c_str());
  if (ConnectWithin(viewer, reinterpret_cast<const sockaddr*>(&to), sizeof to,
                    std::chrono::milliseconds(gConnectLimitMs.load())) != 0) {
    DebugPrint(L"#102 Connection failed!\n");
    closesocket(viewer);
    return false;
  }
  SetupConnection(TheServer(), viewer);
  return true;
}

INT_PTR ConnectDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      detail::gConnectDialog = dialog;
      gConnectFocus = nullptr;
      if (!InitShellDialog(dialog)) EndDialog(dialog, -1);
      // The presets replace whatever was typed the last time.
      SetWindowTextW(GetDlgItem(dialog, kViewerAddressField), kDefaultViewerAddress);
      SetWindowTextW(GetDlgItem(dialog, kViewerDisplayField), kDefaultViewerDisplay);
      // A close asked for before the dialog existed ends it at once.
      if (detail::gCloseRequested.load()) EndDialog(dialog, 0);
      return TRUE;
    case WM_COMMAND:
      if (LoWord(wparam) != static_cast<uint32_t>(kCommandOk)) return FALSE;
      ConnectToViewer(dialog);
      EndDialog(dialog, 0);
      return TRUE;
    default:
      return detail::SharedDialogMessage(dialog, message, wparam, lparam, gConnectFocus) ? TRUE
                                                                                        : FALSE;
  }
}

}  // namespace quillora
