#include "server/VNCServer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "connection/TcpStream.h"
#include "platform/display/DisplayDevice.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "log/DebugLog.h"
#include "server/Audit.h"
#include "server/SetupConnection.h"

namespace quillora {

namespace {
constexpr int kHostNameSize = 1024;
constexpr size_t kHostAddressesSize = 256;

void ShowSocketFailure(const wchar_t* text) {
  platform::MessageBoxW(nullptr, text, L"Tessaline", platform::MB_OK);
}

// Appends `text`, cut so that the buffer never holds more than size - 1 characters.
void AppendCut(std::string& out, const std::string& text, size_t size) {
  if (size == 0) return;
  const size_t room = size - 1 > out.size() ? size - 1 - out.size() : 0;
  out.append(text, 0, std::min(room, text.size()));
}

void CopyOut(const std::string& text, std::span<char> buffer) {
  if (buffer.empty()) return;
  const size_t n = std::min(text.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), text.data(), n);
  buffer[n] = '\0';
}

// What a failed bind met, for the status line and a service run.
std::wstring BindFailure(uint16_t port, int error) {
  const std::wstring number = L"port " + std::to_wstring(port);
  switch (error) {
    case platform::WSAEADDRINUSE:
      return number + L" is in use";
    case platform::WSAEACCES:
      return number + L" needs privileges";
    case platform::WSAEADDRNOTAVAIL:
      return number + L" is not available";
    default:
      return number + L", error " + std::to_wstring(error);
  }
}

// Accept failures that pass: descriptors or memory exhausted for now, a
// connection aborted before it was taken, a signal, and the network errors
// that Linux hands to accept when they are pending on the new connection
// (the listener itself is fine). Anything else ends the loop.
bool IsTransientAcceptError(int error) {
  switch (error) {
    case platform::WSAEMFILE:
    case platform::WSAENOBUFS:
    case platform::WSAECONNABORTED:
    case platform::WSAEINTR:
    case platform::WSAENETDOWN:
    case platform::WSAENETUNREACH:
    case platform::WSAEHOSTUNREACH:
      return true;
    default:
      return false;
  }
}
}  // namespace

VNCServer& TheServer() {
  static VNCServer server;
  return server;
}

VNCServer::~VNCServer() {
  const bool threads = listenThread.Joinable() || updateThread.Joinable() || webThread.Joinable();
  if (IsRunning() || threads) Stop();
  RemoveAllClients();
}

void GetHostAddresses(std::span<char> buffer) {
  char host[256] = {};
  if (platform::gethostname(host, sizeof host) != 0) {
    CopyOut("Host name unavailable", buffer);
    return;
  }
  const auto entry = platform::gethostbyname(host);
  if (!entry) {
    CopyOut("IP address unavailable", buffer);
    return;
  }
  // Each address is put together before it is appended, so a cut always
  // leaves a prefix of the whole text: dropping the trailing "." after a cut
  // append would eat a digit instead.
  std::string text;
  for (size_t i = 0; i < entry->addresses.size(); ++i) {
    std::string address;
    for (int b = 0; b < entry->addressLength; ++b) {
      address += std::to_string(entry->addresses[i][static_cast<size_t>(b)]) + ".";
    }
    address.pop_back();
    AppendCut(text, address, buffer.size());
    if (i + 1 < entry->addresses.size()) AppendCut(text, "\n# ", buffer.size());
  }
  CopyOut(text, buffer);
}

bool VNCServer::Start(ServerSettings newSettings, platform::HWND desktop) {
  // A running server is not started a second time.
  if (IsRunning()) return false;
  // One that stopped by itself has left its threads ending or ended: they
  // are joined before new ones start.
  EndThreads();
  settings = std::move(newSettings);
  desktopWindow = desktop;
  {
    std::lock_guard lock(sleepMutex);
    running = 1;
    failure.clear();
  }
  RemoveAllClients();
  DebugPrintf(L"# TSLN Server v%d.%d.%d.%d\n", 1, 2, 1, 0);
  if (!listenThread.Create([this] { return ListenThread(); })) {
    running = 0;
    return false;
  }
  if (!updateThread.Create([this] { return UpdateThread(); })) {
    // All or nothing: the listening thread goes again before Start reports.
    EndThreads();
    return false;
  }
  // The web port is an addition: without its thread the RFB port serves alone.
  if (settings.webEnabled && !webThread.Create([this] { return WebListenThread(); })) {
    DebugPrint(L"#29: Could not start the web listener\n");
    Audit(L"Web viewer port not served: no thread could be started");
  }
  return true;
}

void VNCServer::EndThreads() {
  Halt();
  // ListenThread joins its setup threads before it ends.
  webThread.Join();
  listenThread.Join();
  updateThread.Join();
}

void VNCServer::Halt() {
  {
    // Under the sleep lock, so that no sleep or pause can miss the wake-up.
    std::lock_guard lock(sleepMutex);
    running = 0;
  }
  sleepWake.notify_all();
  setupEnded.notify_all();
  {
    // A setup that registers after this sees running clear and gives up.
    std::lock_guard lock(socketsMutex);
    if (listenSocket != platform::INVALID_SOCKET) {
      platform::shutdown(listenSocket, platform::SD_BOTH);
    }
    if (webSocket != platform::INVALID_SOCKET) platform::shutdown(webSocket, platform::SD_BOTH);
    for (ByteStream* viewer : setupStreams) viewer->Interrupt();
  }
  // A viewer that stopped reading must not hold UpdateThread in a send now.
  CloseEveryConnection();
}

void VNCServer::StopOnFailure(std::wstring reason) {
  {
    std::lock_guard lock(sleepMutex);
    // Stop came first: the server is ending, and nothing failed.
    if (!IsRunning()) return;
    // Cleared before the failure shows: whoever sees it stopped must not
    // still see it listening on its old port.
    listening = false;
    listenPort = 0;
    failure = std::move(reason);
  }
  Halt();
}

bool VNCServer::Stop() {
  EndThreads();
  // Setups that ended during the joins may have added closed connections.
  RemoveAllClients();
  std::lock_guard lock(sleepMutex);
  failure.clear();
  return true;
}

VNCServer::State VNCServer::CurrentState() const {
  std::lock_guard lock(sleepMutex);
  if (IsRunning()) return IsListening() ? State::kListening : State::kStarting;
  return failure.empty() ? State::kStopped : State::kFailed;
}

std::wstring VNCServer::Failure() const {
  std::lock_guard lock(sleepMutex);
  return IsRunning() ? std::wstring() : failure;
}

void VNCServer::CloseEveryConnection() {
  ForEachClient([](VNCConnection& connection) { connection.Close(); });
}

// Publishes `listener` in `slot` (where Stop shuts it down), runs its accept
// loop until the server stops, then closes it and forgets its port.
void VNCServer::ServeListener(platform::SOCKET listener, platform::SOCKET& slot,
                              std::atomic<uint16_t>& port, bool web) {
  if (listener == platform::INVALID_SOCKET) return;
  {
    std::lock_guard lock(socketsMutex);
    slot = listener;
  }
  AcceptLoop(listener, web);
  {
    std::lock_guard lock(socketsMutex);
    platform::closesocket(slot);
    slot = platform::INVALID_SOCKET;
  }
  port = 0;
}

int VNCServer::ListenThread() {
  platform::WSADATA data{};
  if (platform::WSAStartup(platform::kWinsockVersion, &data) != 0) {
    ShowSocketFailure(L"Could not initialize sockets");
    StopOnFailure(L"Could not initialize sockets");
    return 1;
  }
  ServeListener(CreateListenSocket(settings.display), listenSocket, listenPort, false);
  // The setups still use their sockets: they end before Windows Sockets does.
  JoinSetups(true);
  if (platform::WSACleanup() != 0) {
    ShowSocketFailure(L"Could not cleanup sockets");
    return 1;
  }
  return 0;
}

int VNCServer::WebListenThread() {
  platform::WSADATA data{};
  if (platform::WSAStartup(platform::kWinsockVersion, &data) != 0) {
    DebugPrint(L"#29: Could not initialize sockets for the web port\n");
    Audit(L"Web viewer port not served: sockets could not be initialized");
    return 1;
  }
  ServeListener(CreateWebListenSocket(), webSocket, webPort, true);
  // Its setups are joined with the others by ListenThread, which ends only
  // once the server stops: joining them all here, while the RFB port serves
  // on, would take its setups out of the count of places. The RFB port's own
  // start of the socket layer keeps the setups' sockets valid until then.
  platform::WSACleanup();
  return 0;
}

void VNCServer::AcceptLoop(platform::SOCKET listener, bool web) {
  if (!web) listening = true;
  std::chrono::milliseconds pause = limits.acceptPause;
  bool failing = false;
  while (IsRunning()) {
    platform::sockaddr_in peer{};
    platform::socklen_t length = sizeof peer;
    const platform::SOCKET viewer =
        platform::accept(listener, reinterpret_cast<platform::sockaddr*>(&peer), &length);
    if (viewer == platform::INVALID_SOCKET) {
      // Stop shuts the listening socket down to end this wait: no message then.
      if (!IsRunning()) break;
      const int error = platform::WSAGetLastError();
      if (web && !IsTransientAcceptError(error)) {
        // The web port alone stops; the RFB port serves on.
        DebugPrintf(L"#29: Accept failed on the web port with error %d\n", error);
        Audit(L"Web viewer port no longer served: accept failed with error " +
              std::to_wstring(error));
        break;
      }
      if (!IsTransientAcceptError(error)) {
        ShowSocketFailure(L"Could not accept a connection");
        StopOnFailure(L"Could not accept a connection: error " + std::to_wstring(error));
        break;
      }
      // Once for each run of failures; the pause grows while it lasts.
      if (!failing) DebugPrintf(L"#28: Accept failed with error %d, retrying\n", error);
      failing = true;
      if (!PauseAccepting(pause)) break;
      pause = std::min(pause * 2, limits.acceptPauseMax);
      continue;
    }
    failing = false;
    pause = limits.acceptPause;
    StartSetup(std::make_unique<TcpStream>(viewer), peer.sin_addr.s_addr, web);
  }
  if (!web) listening = false;
}

bool VNCServer::PauseAccepting(std::chrono::milliseconds pause) {
  std::unique_lock lock(sleepMutex);
  return !sleepWake.wait_for(lock, pause, [this] { return !IsRunning(); });
}

void VNCServer::StartSetup(std::unique_ptr<ByteStream> viewer, uint32_t address, bool web) {
  std::unique_lock lock(setupsMutex);
  auto threadsRunning = [this] {
    return static_cast<int>(std::count_if(setups.begin(), setups.end(),
                                          [](const SetupThread& s) { return !s.done; }));
  };
  // Setups dropped for newcomers end within moments, their sockets shut
  // down: when too many threads are still ending, the accept loop waits for
  // them rather than turn the newcomer away (a Stop ends them all).
  setupEnded.wait_for(lock, limits.setupThreadWait,
                      [&] { return threadsRunning() < limits.maxSetupThreads; });
  if (web) {
    // A browser loads a page over several connections at once, each held for
    // the moment of one request: a web newcomer past its address's share waits
    // as long for one of them to end before it is turned away. Only the web
    // port's accept loop waits; the RFB port's never does.
    auto placesFrom = [this, address] {
      return static_cast<int>(
          std::count_if(setups.begin(), setups.end(), [address](const SetupThread& s) {
            return !s.done && !s.dropped && s.address == address;
          }));
    };
    setupEnded.wait_for(lock, limits.setupThreadWait, [&] {
      return !IsRunning() || placesFrom() < limits.maxSetupsPerAddress;
    });
  }
  JoinSetups(false);
  int threads = 0;
  int inProgress = 0;
  int fromAddress = 0;
  for (const SetupThread& setup : setups) {
    if (setup.done) continue;
    ++threads;
    if (setup.dropped) continue;
    ++inProgress;
    if (setup.address == address) ++fromAddress;
  }
  const wchar_t* refusal = nullptr;
  std::wstring why;
  if (fromAddress >= limits.maxSetupsPerAddress) {
    refusal = L"#30: Too many viewers being set up from one address, connection closed\n";
    why = std::to_wstring(fromAddress) + L" already being set up from its address";
  } else if (threads >= limits.maxSetupThreads) {
    refusal = L"#30: Too many viewers being set up, connection closed\n";
    why = std::to_wstring(threads) + L" setup threads still running";
  } else {
    if (inProgress >= limits.maxSetups) DropSetupForNewcomer(address);
    // Registered before its thread runs: a setup dropped (or a Stop) before
    // the thread's first step must still find its stream to interrupt.
    if (!BeginSetup(viewer.get())) {
      viewer->Close();
      return;
    }
    SetupThread& setup = setups.emplace_back(std::move(viewer), address, web);
    if (setup.thread.Create([this, &setup] {
          if (setup.web) {
            SetupWebConnection(*this, std::move(setup.owned));
          } else {
            SetupConnection(*this, std::move(setup.owned));
          }
          {
            std::lock_guard done(setupsMutex);
            setup.done = true;
          }
          setupEnded.notify_all();
          return 0;
        }, platform::kViewerStackSize)) {
      return;
    }
    viewer = std::move(setup.owned);
    setups.pop_back();
    EndSetup(viewer.get());
    refusal = L"#30: Could not start a setup thread, connection closed\n";
    why = L"no setup thread could be started";
  }
  DebugPrint(refusal);
  Audit(L"Viewer " + AddressText(address) + L" refused: " + why);
  viewer->Close();
}

void VNCServer::DropSetupForNewcomer(uint32_t address) {
  // Places per address, the newcomer's included, in the order each address
  // first appears (oldest first).
  std::vector<std::pair<uint32_t, int>> held{{address, 1}};
  for (const SetupThread& setup : setups) {
    if (setup.done || setup.dropped) continue;
    auto it = std::find_if(held.begin(), held.end(),
                           [&setup](const auto& h) { return h.first == setup.address; });
    if (it == held.end()) {
      held.emplace_back(setup.address, 1);
    } else {
      ++it->second;
    }
  }
  const int most =
      std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->second;
  // Among the busiest addresses, the setup that has waited longest: the
  // first in the list from any of them.
  for (SetupThread& setup : setups) {
    if (setup.done || setup.dropped) continue;
    const bool busiest = std::any_of(held.begin(), held.end(), [&setup, most](const auto& h) {
      return h.first == setup.address && h.second == most;
    });
    if (!busiest) continue;
    setup.dropped = true;
    {
      // Only while the setup still has the stream registered: after
      // EndSetup it belongs to a connection that may be gone.
      std::lock_guard sockets(socketsMutex);
      if (std::find(setupStreams.begin(), setupStreams.end(), setup.stream) != setupStreams.end()) {
        setup.stream->Interrupt();
      }
    }
    DebugPrint(L"#30: Too many viewers being set up, the longest waiting from the busiest address closed\n");
    Audit(L"Viewer " + AddressText(setup.address) + L" dropped during setup: every place taken, its address held " +
          std::to_wstring(setup.address == address ? most - 1 : most) + L" of " +
          std::to_wstring(limits.maxSetups));
    return;
  }
}

// Called with setupsMutex held (all = false) or by ListenThread at its end.
void VNCServer::JoinSetups(bool all) {
  if (all) {
    std::list<SetupThread> ending;
    {
      std::lock_guard lock(setupsMutex);
      ending.splice(ending.end(), setups);
    }
    // A setup thread still takes setupsMutex to mark itself done: join unlocked.
    for (SetupThread& setup : ending) setup.thread.Join();
    return;
  }
  for (auto it = setups.begin(); it != setups.end();) {
    if (it->done) {
      // Done is set as the thread's last step: this join does not wait long.
      it->thread.Join();
      it = setups.erase(it);
    } else {
      ++it;
    }
  }
}

size_t VNCServer::SetupCount() {
  std::lock_guard lock(setupsMutex);
  return static_cast<size_t>(
      std::count_if(setups.begin(), setups.end(), [](const SetupThread& s) { return !s.done; }));
}

bool VNCServer::BeginSetup(ByteStream* viewer) {
  std::lock_guard lock(socketsMutex);
  if (!IsRunning()) return false;
  // The accept loop registers its viewers before their setup threads start.
  if (std::find(setupStreams.begin(), setupStreams.end(), viewer) == setupStreams.end()) {
    setupStreams.push_back(viewer);
  }
  return true;
}

void VNCServer::EndSetup(ByteStream* viewer) {
  std::lock_guard lock(socketsMutex);
  std::erase(setupStreams, viewer);
}

platform::SOCKET VNCServer::CreateListenSocket(int32_t display) {
  std::array<char, kHostAddressesSize> addresses{};
  GetHostAddresses(addresses);
  DebugPrint(L"# " + platform::Utf8ToWide(addresses.data()) + L"\n");

  // Every failure shows the socket layer's message and stops the server
  // with it and what was met.
  const platform::SOCKET s = platform::socket(platform::kAfInet, platform::kSockStream, 0);
  if (s == platform::INVALID_SOCKET) {
    const int error = platform::WSAGetLastError();
    ShowSocketFailure(L"Could not create socket");
    StopOnFailure(L"Could not create socket: error " + std::to_wstring(error));
    return platform::INVALID_SOCKET;
  }
  auto fail = [this, s](const wchar_t* text, const std::wstring& met) {
    ShowSocketFailure(text);
    platform::closesocket(s);
    StopOnFailure(met.empty() ? std::wstring(text) : text + (L": " + met));
    return platform::INVALID_SOCKET;
  };
  char host[kHostNameSize] = {};
  if (platform::gethostname(host, sizeof host) != 0) return fail(L"Could not get host name", {});
  if (!platform::gethostbyname(host)) return fail(L"Could not get host information", {});

  platform::sockaddr_in address{};
  address.sin_family = platform::kAfInet;
  address.sin_addr.s_addr = platform::htonl(platform::kInaddrAny);
  // Port 0 lets the system choose (tests); ListenPort() reports it.
  const uint16_t port = limits.anyPort ? 0 : static_cast<uint16_t>(kBasePort + display);
  address.sin_port = platform::htons(port);
  if (platform::bind(s, reinterpret_cast<const platform::sockaddr*>(&address), sizeof address) !=
      0) {
    return fail(L"Could not bind socket", BindFailure(port, platform::WSAGetLastError()));
  }
  if (platform::listen(s, limits.listenBacklog) != 0) {
    return fail(L"Could not listen on socket",
                L"error " + std::to_wstring(platform::WSAGetLastError()));
  }
  platform::sockaddr_in bound{};
  platform::socklen_t length = sizeof bound;
  if (platform::getsockname(s, reinterpret_cast<platform::sockaddr*>(&bound), &length) == 0) {
    listenPort = platform::ntohs(bound.sin_port);
  }
  return s;
}

platform::SOCKET VNCServer::CreateWebListenSocket() {
  const int32_t chosen = settings.webPort != 0 ? settings.webPort : kWebBasePort + settings.display;
  const auto refuse = [](const std::wstring& why) {
    DebugPrint(L"#29: Web viewer port not served: " + why + L"\n");
    Audit(L"Web viewer port not served: " + why);
    return platform::INVALID_SOCKET;
  };
  // anyPort stands in for the port the display gives, not for one set.
  const bool systemChooses = limits.anyPort && settings.webPort == 0;
  if (!systemChooses && (chosen < 1 || chosen > 65535)) {
    return refuse(L"port " + std::to_wstring(chosen) + L" is out of range");
  }
  const uint16_t port = systemChooses ? 0 : static_cast<uint16_t>(chosen);
  const platform::SOCKET s = platform::socket(platform::kAfInet, platform::kSockStream, 0);
  if (s == platform::INVALID_SOCKET) {
    return refuse(L"error " + std::to_wstring(platform::WSAGetLastError()));
  }
  platform::sockaddr_in address{};
  address.sin_family = platform::kAfInet;
  address.sin_addr.s_addr = platform::htonl(platform::kInaddrAny);
  address.sin_port = platform::htons(port);
  if (platform::bind(s, reinterpret_cast<const platform::sockaddr*>(&address), sizeof address) !=
      0) {
    const int error = platform::WSAGetLastError();
    platform::closesocket(s);
    return refuse(BindFailure(port, error));
  }
  if (platform::listen(s, limits.listenBacklog) != 0) {
    const int error = platform::WSAGetLastError();
    platform::closesocket(s);
    return refuse(L"error " + std::to_wstring(error));
  }
  platform::sockaddr_in bound{};
  platform::socklen_t length = sizeof bound;
  if (platform::getsockname(s, reinterpret_cast<platform::sockaddr*>(&bound), &length) == 0) {
    webPort = platform::ntohs(bound.sin_port);
  }
  return s;
}

std::chrono::milliseconds PassPause(int32_t uFreq, bool sent, std::chrono::microseconds passTime,
                                    const ServerLimits& limits) {
  if (uFreq > 0) return std::chrono::milliseconds(uFreq);
  if (sent) return limits.fastPassPause;
  const auto share = std::chrono::ceil<std::chrono::milliseconds>(passTime * limits.idlePassFactor);
  return std::min(std::max(share, limits.fastPassPause),
                  std::max(limits.idlePassPause, limits.fastPassPause));
}

std::unique_ptr<platform::ChangeWatch> VNCServer::WatchDisplay() {
  if (settings.updates != UpdateMode::kChanged) return nullptr;
  auto watch = platform::CurrentDisplay()->WatchChanges([this] { NoteScreenChange(); });
  if (!watch) DebugPrint(kNoChangeReports);
  return watch;
}

void VNCServer::NoteScreenChange() {
  {
    std::lock_guard lock(sleepMutex);
    // Already waiting for the next pass: nothing to wake.
    if (std::exchange(screenChanged, true)) return;
  }
  sleepWake.notify_all();
}

void VNCServer::SleepAfterPass(std::chrono::steady_clock::time_point passEnd,
                               std::chrono::milliseconds pause) {
  const auto due = passEnd + pause;
  std::unique_lock lock(sleepMutex);
  if (!sleepWake.wait_until(lock, due, [this] { return !IsRunning() || screenChanged; })) return;
  // A reported change: the pass comes once the floor has passed (or the
  // period, when that is shorter), not at once.
  const auto floor = std::min(due, passEnd + limits.changeFloor);
  sleepWake.wait_until(lock, floor, [this] { return !IsRunning(); });
}

int VNCServer::UpdateThread() {
  // Ends with the thread; its end waits for a notice still running.
  const auto watch = WatchDisplay();
  // The pause is counted from the end of a pass. A pass sent something when
  // it encoded an update (a change, or one of a connection's first updates).
  while (IsRunning()) {
    // Once the display has gone no grab can succeed again: its viewers are
    // closed, each with one record, rather than sent the last frame forever.
    if (platform::CurrentDisplay()->Gone()) {
      ForEachClient([](VNCConnection& connection) {
        if (!connection.IsActive()) return;
        DebugPrint(kDisplayGoneClosed);
        connection.Close();
      });
    }
    bool reported = false;
    {
      // Taken before the pass grabs: a change reported during the pass
      // brings another one after the floor.
      std::lock_guard lock(sleepMutex);
      reported = std::exchange(screenChanged, false);
    }
    const size_t encoded = frames.EncodeCount();
    const auto start = std::chrono::steady_clock::now();
    UpdateClients();
    const auto end = std::chrono::steady_clock::now();
    if (reported && passedOver > 0) {
      // A viewer still writing its previous update was passed over before
      // its grab: the reported change is still to go to it, so it stays
      // reported, and the passes go on after the floor until that viewer
      // has had its turn, rather than leave it to the period.
      std::lock_guard lock(sleepMutex);
      screenChanged = true;
    }
    const auto passTime = std::chrono::duration_cast<std::chrono::microseconds>(end - start);
    SleepAfterPass(end, PassPause(settings.uFreq, frames.EncodeCount() != encoded, passTime, limits));
  }
  return 0;
}

bool VNCServer::AddClient(std::unique_ptr<VNCConnection> connection) {
  std::lock_guard lock(clientsMutex);
  clients.push_front(std::move(connection));
  return true;
}

bool VNCServer::RemoveClient(VNCConnection* connection) {
  std::list<std::unique_ptr<VNCConnection>> removed;
  {
    std::lock_guard lock(clientsMutex);
    const auto it = std::find_if(clients.begin(), clients.end(),
                                 [connection](const auto& c) { return c.get() == connection; });
    if (it == clients.end()) return false;
    removed.splice(removed.begin(), clients, it);
  }
  // Destroying the connection waits for its threads; not under the lock.
  removed.clear();
  return true;
}

bool VNCServer::RemoveAllClients() {
  std::list<std::unique_ptr<VNCConnection>> all;
  {
    std::lock_guard lock(clientsMutex);
    all.swap(clients);
  }
  // Every connection closed first, so that their threads end side by side;
  // each is destroyed once its threads have ended.
  for (const auto& connection : all) connection->Close();
  all.clear();
  return true;
}

bool VNCServer::UpdateClients() {
  // Only this thread removes connections while the server runs, so an
  // iterator stays valid while the lock is released around its update.
  std::unique_lock lock(clientsMutex);
  frames.BeginPass(clients.size());
  passedOver = 0;
  auto it = clients.begin();
  while (it != clients.end()) {
    VNCConnection* connection = it->get();
    lock.unlock();
    if (connection->IsActive()) {
      // Counted before its turn: one that finishes meanwhile is served and
      // counted all the same, which costs one more pass at most.
      if (connection->UpdateGoingOut()) ++passedOver;
      connection->ApplyPixelFormat();
      connection->SendFBUpdate(frames);
      lock.lock();
      ++it;
    } else {
      RemoveClient(connection);
      // The frames compared so far may have been the removed one's.
      frames.BeginPass();
      lock.lock();
      it = clients.begin();
    }
  }
  return true;
}

size_t VNCServer::ClientCount() {
  size_t count = 0;
  ForEachClient([&count](VNCConnection&) { ++count; });
  return count;
}

}  // namespace quillora
