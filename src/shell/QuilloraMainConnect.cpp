// The Connect To dialog: the device connects out to a viewer that listens.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "shell/QuilloraMain.h"
#include "shell/QuilloraMainInternal.h"
#include "shell/QuilloraMainSettings.h"
#include "connection/TcpStream.h"
#include "log/DebugLog.h"
#include "platform/text/Text.h"
#include "platform/thread/Thread.h"
#include "platform/ui/MessageBox.h"
#include "platform/winsock/Winsock.h"
#include "server/SetupConnection.h"
#include "server/VNCServer.h"

namespace quillora {

using namespace platform;

namespace {

constexpr std::chrono::milliseconds kDefaultConnectLimit{10'000};
std::atomic<std::chrono::milliseconds::rep> gConnectLimitMs{kDefaultConnectLimit.count()};
// Posted by the attempt's thread to the dialog when it is over.
constexpr UINT kConnectEnded = WM_USER + 0x200;
HWND gConnectFocus = nullptr;

// A port has five digits at most. More characters of the field are read than
// a port has, so that a longer text is seen as such.
constexpr size_t kPortDigits = 5;
constexpr size_t kViewerDisplayChars = 16;
constexpr uint32_t kLastPort = 65535;

// "Viewer Display:" is the viewer's port when it holds a number from 1 to
// 65535; anything else keeps the port listening viewers use by default.
uint16_t ViewerPort(HWND dialog) {
  const std::wstring text = FieldChars(dialog, kViewerDisplayField, kViewerDisplayChars);
  if (text.empty() || text.size() > kPortDigits) return kViewerPort;
  uint32_t port = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return kViewerPort;
    port = port * 10 + static_cast<uint32_t>(c - L'0');
  }
  return port >= 1 && port <= kLastPort ? static_cast<uint16_t>(port) : kViewerPort;
}

// Why a connect out failed, in the words of the box that says so.
std::wstring ConnectFailureReason(int error, std::chrono::milliseconds limit) {
  switch (error) {
    case WSAECONNREFUSED: return L"the connection was refused (no viewer listens on that port)";
    case WSAETIMEDOUT:
      return L"no answer within " +
             (limit.count() % 1000 == 0 ? std::to_wstring(limit.count() / 1000) + L" s"
                                        : std::to_wstring(limit.count()) + L" ms");
    case WSAEHOSTUNREACH: return L"the host cannot be reached";
    case WSAENETUNREACH: return L"the network cannot be reached";
    case WSAEADDRNOTAVAIL: return L"the address is not available";
    case WSAEACCES: return L"the address is not allowed (a broadcast address)";
    default: return L"error " + std::to_wstring(error);
  }
}

// Windows Sockets held for one connect out, whether or not the listening
// thread has them: it starts them on its own thread and may have given up.
class SocketsInUse {
 public:
  SocketsInUse() {
    WSADATA data{};
    started = WSAStartup(kWinsockVersion, &data) == 0;
  }
  ~SocketsInUse() {
    if (started) WSACleanup();
  }
  SocketsInUse(const SocketsInUse&) = delete;
  SocketsInUse& operator=(const SocketsInUse&) = delete;

 private:
  bool started = false;
};

// The connect out and the viewer's setup, on a thread of their own: they may
// wait for a connect (up to the connect limit), for the version and for a
// person typing the password (up to a minute), and meanwhile the dialogs, a
// close and Shutdown must act. The user-interface thread alone begins, ends
// and waits for an attempt; the socket is shared with the thread under the
// lock.
class ConnectOut {
 public:
  ~ConnectOut() { Cancel(); }

  // Starts the attempt; kConnectEnded is posted to `dialog` when it is over.
  // When no thread can be started the attempt runs here, and false says so.
  bool Begin(HWND dialog, const std::string& address, uint16_t port) {
    Cancel();
    cancelled = false;
    failure.clear();
    const bool started = thread.Create([this, dialog, address, port] {
      Attempt(address, port);
      PostMessageW(dialog, kConnectEnded, 0, 0);
      return 0;
    });
    if (!started) Attempt(address, port);
    return started;
  }
  bool Running() const { return thread.Joinable(); }
  // Waits for an attempt that has posted its end.
  void Finish() {
    if (thread.Joinable()) thread.Join();
  }
  // Why the last attempt could not reach its viewer, once; empty when it
  // did, or was cancelled. Only while no attempt runs.
  std::wstring TakeFailure() {
    std::lock_guard lock(mutex);
    return std::exchange(failure, std::wstring());
  }
  // Ends an attempt in progress at once: shutting its socket down ends the
  // connect, or the setup's waits, with a failure; then waits for it.
  void Cancel() {
    if (!thread.Joinable()) return;
    {
      std::lock_guard lock(mutex);
      cancelled = true;
      if (held != INVALID_SOCKET) platform::shutdown(held, SD_BOTH);
    }
    thread.Join();
  }

 private:
  // The socket, the connect and the hand-over to connection setup.
  void Attempt(const std::string& address, uint16_t port) {
    SocketsInUse sockets;
    const SOCKET viewer = platform::socket(kAfInet, kSockStream, 0);
    if (viewer == INVALID_SOCKET) {
      DebugPrint(L"#101 Create Socket failed!\n");
      Fail(address, port, L"no socket could be made: error " + std::to_wstring(WSAGetLastError()));
      return;
    }
    bool early = false;
    {
      std::lock_guard lock(mutex);
      early = cancelled;
      if (!early) held = viewer;
    }
    if (early) {
      DebugPrint(L"#102 Connection failed!\n");
      closesocket(viewer);
      return;
    }
    sockaddr_in to{};
    to.sin_family = static_cast<uint16_t>(kAfInet);
    to.sin_port = htons(port);
    to.sin_addr.s_addr = inet_addr(address.c_str());
    const std::chrono::milliseconds limit(gConnectLimitMs.load());
    const bool reached =
        ConnectWithin(viewer, reinterpret_cast<const sockaddr*>(&to), sizeof to, limit) == 0;
    const int error = reached ? 0 : WSAGetLastError();
    if (!reached || Cancelled()) {
      DebugPrint(L"#102 Connection failed!\n");
      // A cancel is the user's own doing: nothing to tell.
      if (!Cancelled()) {
        // inet_addr's "none" is also the broadcast address, which is typed as such.
        const bool noAddress =
            to.sin_addr.s_addr == kInaddrNone && address != "255.255.255.255";
        Fail(address, port, noAddress ? L"that is no IPv4 address (four numbers with dots)"
                                      : ConnectFailureReason(error, limit));
      }
      Release(viewer);
      return;
    }
    // Setup owns what it is handed and may close it at any time; the copy
    // kept here stays this thread's, so that a cancel never reaches a
    // descriptor number that has meanwhile gone to someone else.
    const SOCKET handed = DuplicateSocket(viewer);
    if (handed == INVALID_SOCKET) {
      // Only Stop can end this setup's waits now.
      Release(viewer, false);
      SetupConnection(TheServer(), std::make_unique<TcpStream>(viewer));
      return;
    }
    SetupConnection(TheServer(), std::make_unique<TcpStream>(handed));
    Release(viewer);
  }

  void Fail(const std::string& address, uint16_t port, const std::wstring& reason) {
    std::lock_guard lock(mutex);
    failure = L"The viewer at " + Utf8ToWide(address) + L" port " + std::to_wstring(port) +
              L" could not be reached: " + reason + L".";
  }
  bool Cancelled() {
    std::lock_guard lock(mutex);
    return cancelled;
  }
  void Release(SOCKET viewer, bool close = true) {
    std::lock_guard lock(mutex);
    held = INVALID_SOCKET;
    if (close) closesocket(viewer);
  }

  platform::Thread thread;
  std::mutex mutex;
  bool cancelled = false;  // under the lock while the thread runs
  SOCKET held = INVALID_SOCKET;
  std::wstring failure;  // under the lock
};

ConnectOut gConnectOut;

}  // namespace

void SetConnectLimit(std::chrono::milliseconds limit) { gConnectLimitMs = limit.count(); }

namespace detail {
void CancelConnectOut() { gConnectOut.Cancel(); }
std::wstring TakeConnectFailure() { return gConnectOut.TakeFailure(); }
}  // namespace detail

bool ConnectToViewer(HWND dialog) {
  DebugPrint(L"#100 Start connecting out\n");
  detail::StartServer();

  const std::wstring address = FieldChars(dialog, kViewerAddressField, kViewerAddressChars);
  const uint16_t port = ViewerPort(dialog);
  MessageBoxW(dialog, address.c_str(), L"Feedback", MB_OK);
  // A close that answered the box ends the program: nothing is started.
  if (detail::gCloseRequested.load()) return false;
  return gConnectOut.Begin(dialog, WideToUtf8(address), port);
}

INT_PTR ConnectDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      detail::gConnectDialog = dialog;
      gConnectFocus = nullptr;
      if (!InitShellDialog(dialog)) EndDialog(dialog, detail::kInitFailedCode);
      // The presets replace whatever was typed the last time.
      SetWindowTextW(GetDlgItem(dialog, kViewerAddressField), kDefaultViewerAddress);
      SetWindowTextW(GetDlgItem(dialog, kViewerDisplayField), kDefaultViewerDisplay);
      // A close asked for before the dialog existed ends it at once.
      if (detail::gCloseRequested.load()) EndDialog(dialog, 0);
      return TRUE;
    case WM_COMMAND:
      if (LoWord(wparam) != static_cast<uint32_t>(kCommandOk)) return FALSE;
      // One attempt at a time: Ok again while one runs does nothing.
      if (gConnectOut.Running()) return TRUE;
      // The dialog ends when the attempt has (kConnectEnded), or at once
      // when none was started.
      if (!ConnectToViewer(dialog)) EndDialog(dialog, 0);
      return TRUE;
    case kConnectEnded:
      gConnectOut.Finish();
      EndDialog(dialog, 0);
      return TRUE;
    case WM_CLOSE:
      gConnectOut.Cancel();
      EndDialog(dialog, 0);
      return TRUE;
    default:
      return detail::SharedDialogMessage(dialog, message, wparam, lparam, gConnectFocus) ? TRUE
                                                                                        : FALSE;
  }
}

}  // namespace quillora
