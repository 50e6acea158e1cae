// The server: a listening thread that accepts viewers and sets each up on a
// thread of its own, an update thread that serves every connection once per
// period, and the list of connections, newest first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "connection/VNCConnection.h"
#include "platform/display/DisplayDevice.h"
#include "platform/thread/Thread.h"
#include "platform/Handles.h"
#include "platform/winsock/Winsock.h"
#include "server/GuessThrottle.h"
#include "server/ServerLimits.h"
#include "server/ServerSettings.h"
#include "update/FrameCache.h"

namespace quillora {

// In "changed" mode, once a Start, when the display cannot tell its changes:
// each change then waits for the pass the period brings.
inline constexpr const wchar_t* kNoChangeReports =
    L"#43: The display does not report its changes: they go out on the update period\n";

class VNCServer {
 public:
  VNCServer() = default;
  VNCServer(const VNCServer&) = delete;
  VNCServer& operator=(const VNCServer&) = delete;
  ~VNCServer();  // stops a running server

  // Before Start; the defaults are the program's.
  void SetLimits(const ServerLimits& newLimits) {
    limits = newLimits;
    guesses.SetLimits(limits.guesses);
  }
  const ServerLimits& Limits() const { return limits; }

  // Starts both threads, or leaves nothing running and returns false; refused
  // while the server runs. A server that stopped by itself is started afresh.
  bool Start(ServerSettings settings, platform::HWND desktop);
  bool Stop();
  bool IsRunning() const { return running.load() != 0; }

  // Where the server stands. A listener that fails (the socket layer cannot
  // start, the port is in use, accept meets an error that lasts) stops the
  // whole server by itself: its message box is shown, every viewer closed,
  // and Failure() says why until the next Start or Stop.
  enum class State { kStopped, kStarting, kListening, kFailed };
  State CurrentState() const;
  // The socket layer's message and what it met, e.g. "Could not bind
  // socket: port 5901 is in use"; empty unless the state is kFailed.
  std::wstring Failure() const;

  bool AddClient(std::unique_ptr<VNCConnection> connection);
  bool RemoveClient(VNCConnection* connection);
  bool RemoveAllClients();
  bool UpdateClients();

  platform::SOCKET CreateListenSocket(int32_t display);
  // The web port's listening socket, or INVALID_SOCKET after a record that
  // says why (the RFB port serves on).
  platform::SOCKET CreateWebListenSocket();

  // What connection setup reads from the record.
  const ServerSettings& Settings() const { return settings; }
  platform::HWND DesktopWindow() const { return desktopWindow; }
  // Connection setup works on `viewer` from here: Stop interrupts it to end
  // the setup's waits. False when the server is not running (or stopping);
  // the setup then closes the stream and creates no connection.
  [[nodiscard]] bool BeginSetup(ByteStream* viewer);
  // The setup of `viewer` has handed the stream on or is about to close it:
  // Stop must no longer reach it.
  void EndSetup(ByteStream* viewer);
  // Failed passwords per address, for connection setup.
  GuessThrottle& Guesses() { return guesses; }

  // For tools and tests.
  bool IsListening() const { return listening.load(); }
  // The port the server listens on; 0 while it does not.
  uint16_t ListenPort() const { return listenPort.load(); }
  // The web port the server listens on; 0 while it does not.
  uint16_t WebPort() const { return webPort.load(); }
  // Setups in progress on the accept loop's threads.
  size_t SetupCount();
  size_t ClientCount();
  // Calls `visit` for each connection, newest first, under the list lock.
  template <typename Visit>
  void ForEachClient(Visit visit) {
    std::lock_guard lock(clientsMutex);
    for (const auto& connection : clients) visit(*connection);
  }

 private:
  // One viewer being set up on a thread of its own, started by AcceptLoop.
  struct SetupThread {
    SetupThread(std::unique_ptr<ByteStream> viewer, uint32_t peer, bool fromWeb)
        : owned(std::move(viewer)), stream(owned.get()), address(peer), web(fromWeb) {}
    // Until the thread takes it over; `stream` names it for as long as the
    // setup has it registered.
    std::unique_ptr<ByteStream> owned;
    ByteStream* const stream;
    uint32_t address;  // the peer's IPv4 address, network order
    bool web;          // accepted on the web port: HTTP comes first
    bool done = false;  // under setupsMutex
    // Ended to make room for a newcomer: it holds no place while its thread
    // finishes (under setupsMutex).
    bool dropped = false;
    platform::Thread thread;
  };

  int ListenThread();
  // The web port's accept loop, beside ListenThread.
  int WebListenThread();
  int UpdateThread();
  // In "changed" mode, a watch on the display whose notices wake the update
  // pass early; none in "screen" mode or when the display cannot tell.
  std::unique_ptr<platform::ChangeWatch> WatchDisplay();
  // A notice of the watch: a change is waiting for the next pass.
  void NoteScreenChange();
  // The update thread's sleep after a pass that ended at `passEnd`: `pause`,
  // or until the floor after a reported change, or until Stop.
  void SleepAfterPass(std::chrono::steady_clock::time_point passEnd,
                      std::chrono::milliseconds pause);
  void AcceptLoop(platform::SOCKET listener, bool web);
  void ServeListener(platform::SOCKET listener, platform::SOCKET& slot,
                     std::atomic<uint16_t>& port, bool web);
  void CloseEveryConnection();
  // Ends what Start began: clears running, wakes every wait and joins both threads.
  void EndThreads();
  // Clears running and wakes every wait, shuts the listening socket down,
  // interrupts the setups' streams and closes every connection; the threads
  // end by themselves.
  void Halt();
  // On ListenThread: the listener cannot go on. Keeps `reason` and halts the
  // server, unless Stop came first.
  void StopOnFailure(std::wstring reason);
  // Sets `viewer` up on a thread of its own, or closes it at once when the
  // limits are reached.
  void StartSetup(std::unique_ptr<ByteStream> viewer, uint32_t address, bool web);
  // With setupsMutex held and every place taken: ends the setup that has
  // waited longest from the address holding the most places, counting the
  // newcomer from `address` as one of its own.
  void DropSetupForNewcomer(uint32_t address);
  // Joins and forgets the setup threads that have finished (all: every one).
  void JoinSetups(bool all);
  // Waits `pause` or until Stop; false when the server is stopping.
  bool PauseAccepting(std::chrono::milliseconds pause);

  ServerSettings settings;
  std::atomic<uint8_t> running{0};
  platform::Thread listenThread;
  platform::Thread updateThread;
  platform::Thread webThread;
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
  // UpdateThread's: the connections of the last pass whose previous update
  // was still going out, so that it grabbed nothing for them.
  size_t passedOver = 0;

  // Guards what Stop shuts down or interrupts to end a wait: the listening
  // socket and the stream of every setup in progress.
  std::mutex socketsMutex;
  platform::SOCKET listenSocket = platform::INVALID_SOCKET;
  platform::SOCKET webSocket = platform::INVALID_SOCKET;
  std::vector<ByteStream*> setupStreams;
  std::atomic<bool> listening{false};
  std::atomic<uint16_t> listenPort{0};
  std::atomic<uint16_t> webPort{0};

  // The accept loop's setup threads; nodes stay put while their thread runs.
  std::mutex setupsMutex;
  std::list<SetupThread> setups;  // oldest first
  std::condition_variable setupEnded;
  GuessThrottle guesses;

  // Wakes UpdateThread's sleep and the accept loop's pause when the server
  // stops, and UpdateThread's when the display reports a change.
  mutable std::mutex sleepMutex;
  std::condition_variable sleepWake;
  // A change was reported since the last pass began (under sleepMutex).
  bool screenChanged = false;

  // Why the listener stopped the server; under sleepMutex, with running.
  std::wstring failure;
};

// The pause after a pass: a positive uFreq as it is; for uFreq 0 (or less)
// the paced pause of `limits`, from whether the pass sent an update and how
// long it took.
std::chrono::milliseconds PassPause(int32_t uFreq, bool sent, std::chrono::microseconds passTime,
                                    const ServerLimits& limits);

// The program's one server.
VNCServer& TheServer();

// Fills `buffer` (at most size - 1 characters and a terminator) with the
// device's IPv4 addresses, one per line after the first joined by "\n# ".
void GetHostAddresses(std::span<char> buffer);

}  // namespace quillora
