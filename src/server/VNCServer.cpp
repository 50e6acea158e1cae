#include "server/VNCServer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "log/DebugLog.h"
#include "server/SetupConnection.h"

namespace quillora {

namespace {
constexpr int kHostNameSize = 1024;
constexpr int kHostAddressesSize = 256;
constexpr int kListenBacklog = 1;

void ShowSocketFailure(const wchar_t* text) {
  platform::MessageBoxW(nullptr, text, L"Tessaline", platform::MB_OK);
}

// Appends `text`, cut so that the buffer never holds more than size - 1 characters.
void AppendCut(std::string& out, const std::string& text, size_t size) {
  if (size == 0) return;
  const size_t room = size - 1 > out.size() ? size - 1 - out.size() : 0;
  out.append(text, 0, std::min(room, text.size()));
}

void CopyOut(const std::string& text, char* buffer, size_t size) {
  if (size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}
}  // namespace

VNCServer& TheServer() {
  static VNCServer server;
  return server;
}

VNCServer::~VNCServer() {
  if (IsRunning() || listenThread.Joinable() || updateThread.Joinable()) Stop();
  RemoveAllClients();
}

void GetHostAddresses(char* buffer, size_t size) {
  char host[256] = {};
  if (platform::gethostname(host, sizeof host) != 0) {
    CopyOut("Host name unavailable", buffer, size);
    return;
  }
  const auto entry = platform::gethostbyname(host);
  if (!entry) {
    CopyOut("IP address unavailable", buffer, size);
    return;
  }
  std::string text;
  for (size_t i = 0; i < entry->addresses.size(); ++i) {
    std::string address;
    for (int b = 0; b < entry->addressLength; ++b) {
      address += std::to_string(entry->addresses[i][static_cast<size_t>(b)]) + ".";
    }
    address.pop_back();
    if (i + 1 < entry->addresses.size()) address += "\n# ";
    AppendCut(text, address, size);
  }
  CopyOut(text, buffer, size);
}

bool VNCServer::Start(ServerSettings newSettings, platform::HWND desktop) {
  settings = std::move(newSettings);
  desktopWindow = desktop;
  running = 1;
  DebugPrintf(L"# TSLN Server v%d.%d.%d.%d\n", 1, 2, 1, 0);
  if (!listenThread.Create([this] { return ListenThread(); })) return false;
  return updateThread.Create([this] { return UpdateThread(); });
}

bool VNCServer::Stop() {
  {
    // Under the sleep lock, so that UpdateThread cannot miss the wake-up.
    std::lock_guard lock(sleepMutex);
    running = 0;
  }
  {
    std::lock_guard lock(socketsMutex);
    if (listenSocket != platform::INVALID_SOCKET) {
      platform::shutdown(listenSocket, platform::SD_BOTH);
    }
    if (setupSocket != platform::INVALID_SOCKET) {
      platform::shutdown(setupSocket, platform::SD_BOTH);
    }
  }
  sleepWake.notify_all();
  // A viewer that stopped reading must not hold UpdateThread in a send now.
  CloseEveryConnection();
  listenThread.Join();
  updateThread.Join();
  RemoveAllClients();
  // Joined threads are created afresh by the next Start.
  return true;
}

void VNCServer::CloseEveryConnection() {
  ForEachClient([](VNCConnection& connection) { connection.Close(); });
}

int VNCServer::ListenThread() {
  platform::WSADATA data{};
  if (platform::WSAStartup(platform::MakeWord(1, 1), &data) != 0) {
    ShowSocketFailure(L"Could not initialize sockets");
    return 1;
  }
  const platform::SOCKET listener = CreateListenSocket(settings.display);
  if (listener != platform::INVALID_SOCKET) {
    {
      std::lock_guard lock(socketsMutex);
      listenSocket = listener;
    }
    AcceptLoop(listener);
    std::lock_guard lock(socketsMutex);
    platform::closesocket(listenSocket);
    listenSocket = platform::INVALID_SOCKET;
  }
  if (platform::WSACleanup() != 0) {
    ShowSocketFailure(L"Could not cleanup sockets");
    return 1;
  }
  return 0;
}

void VNCServer::AcceptLoop(platform::SOCKET listener) {
  listening = true;
  while (IsRunning()) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const platform::SOCKET viewer =
        platform::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    if (viewer == platform::INVALID_SOCKET) {
      // Stop shuts the listening socket down to end this wait: no message then.
      if (IsRunning()) ShowSocketFailure(L"Could not accept a connection");
      break;
    }
    {
      std::lock_guard lock(socketsMutex);
      setupSocket = viewer;
    }
    if (!IsRunning()) {
      EndSetup(viewer);
      platform::closesocket(viewer);
      break;
    }
    SetupConnection(*this, viewer);
    EndSetup(viewer);
  }
  listening = false;
}

void VNCServer::EndSetup(platform::SOCKET viewer) {
  std::lock_guard lock(socketsMutex);
  if (setupSocket == viewer) setupSocket = platform::INVALID_SOCKET;
}

platform::SOCKET VNCServer::CreateListenSocket(int32_t display) {
  char addresses[kHostAddressesSize] = {};
  GetHostAddresses(addresses, sizeof addresses);
  DebugPrint(L"# " + platform::Utf8ToWide(addresses) + L"\n");

  const platform::SOCKET s = platform::socket(AF_INET, SOCK_STREAM, 0);
  if (s == platform::INVALID_SOCKET) {
    ShowSocketFailure(L"Could not create socket");
    return platform::INVALID_SOCKET;
  }
  auto fail = [s](const wchar_t* text) {
    ShowSocketFailure(text);
    platform::closesocket(s);
    return platform::INVALID_SOCKET;
  };
  char host[kHostNameSize] = {};
  if (platform::gethostname(host, sizeof host) != 0) return fail(L"Could not get host name");
  if (!platform::gethostbyname(host)) return fail(L"Could not get host information");

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(kBasePort + display));
  if (platform::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(L"Could not bind socket");
  }
  if (platform::listen(s, kListenBacklog) != 0) return fail(L"Could not listen on socket");
  return s;
}

int VNCServer::UpdateThread() {
  const auto period = std::chrono::milliseconds(std::max(settings.uFreq, 0));
  while (IsRunning()) {
    UpdateClients();
    std::unique_lock lock(sleepMutex);
    sleepWake.wait_for(lock, period, [this] { return !IsRunning(); });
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
  frames.BeginPass();
  // Only this thread removes connections while the server runs, so an
  // iterator stays valid while the lock is released around its update.
  std::unique_lock lock(clientsMutex);
  auto it = clients.begin();
  while (it != clients.end()) {
    VNCConnection* connection = it->get();
    lock.unlock();
    if (connection->IsActive()) {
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
