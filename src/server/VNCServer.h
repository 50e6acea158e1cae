// The server: a listening thread that accepts viewers one at a time and sets
// each up, an update thread that serves every connection once per period, and
// the list of connections, newest first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "connection/VNCConnection.h"
#include "platform/thread/Thread.h"
#include "platform/Handles.h"
#include "platform/winsock/Winsock.h"
#include "server/ServerLimits.h"
#include "server/ServerSettings.h"
#include "update/FrameCache.h"

namespace quillora {

class VNCServer {
 public:
  VNCServer() = default;
  VNCServer(const VNCServer&) = delete;
  VNCServer& operator=(const VNCServer&) = delete;
  ~VNCServer();  // stops a running server

  // Before Start; the defaults are the program's.
  void SetLimits(const ServerLimits& newLimits) { limits = newLimits; }
  const ServerLimits& Limits() const { return limits; }

  bool Start(ServerSettings settings, platform::HWND desktop);
  bool Stop();
  bool IsRunning() const { return running.load() != 0; }

  bool AddClient(std::unique_ptr<VNCConnection> connection);
  bool RemoveClient(VNCConnection* connection);
  bool RemoveAllClients();
  bool UpdateClients();

  platform::SOCKET CreateListenSocket(int32_t display);

  // What connection setup reads from the record.
  const ServerSettings& Settings() const { return settings; }
  platform::HWND DesktopWindow() const { return desktopWindow; }
  // The setup of `viewer` has handed the socket on or closed it: Stop must no
  // longer shut it down.
  void EndSetup(platform::SOCKET viewer);

  // For tools and tests.
  bool IsListening() const { return listening.load(); }
  size_t ClientCount();
  // Calls `visit` for each connection, newest first, under the list lock.
  template <typename Visit>
  void ForEachClient(Visit visit) {
    std::lock_guard lock(clientsMutex);
    for (const auto& connection : clients) visit(*connection);
  }

 private:
  int ListenThread();
  int UpdateThread();
  void AcceptLoop(platform::SOCKET listener);
  void CloseEveryConnection();

  ServerSettings settings;
  std::atomic<uint8_t> running{0};
  platform::Thread listenThread;
  platform::Thread updateThread;
  // Newest first. Nodes are stable: UpdateThread walks the list with the
  // lock released around each connection's update, while connection setup
  // adds at the head; only UpdateThread (and Stop, after it has ended)
  // removes.
  std::list<std::unique_ptr<VNCConnection>> clients;
  platform::HWND desktopWindow = nullptr;
  ServerLimits limits;

  // Guards the list: add, unlink and every step of a walk. No send runs
  // under it, so a slow viewer never keeps a new one from being added.
  std::mutex clientsMutex;
  // UpdateThread's: the encoded frames of one pass, shared by viewers of the
  // same format and encoding, and the buffers reused from pass to pass.
  FrameCache frames;

  // Guards the sockets Stop shuts down to end a wait of ListenThread: the
  // listening socket and the one being set up.
  std::mutex socketsMutex;
  platform::SOCKET listenSocket = platform::INVALID_SOCKET;
  platform::SOCKET setupSocket = platform::INVALID_SOCKET;
  std::atomic<bool> listening{false};

  // Wakes UpdateThread's sleep when the server stops.
  std::mutex sleepMutex;
  std::condition_variable sleepWake;
};

// The program's one server.
VNCServer& TheServer();

// Fills `buffer` (at most size - 1 characters and a terminator) with the
// device's IPv4 addresses, one per line after the first joined by "\n# ".
void GetHostAddresses(char* buffer, size_t size);

}  // namespace quillora
