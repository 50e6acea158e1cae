// The viewers of a soak run: a fixed number of slots, each connecting again
// as soon as its last connection has ended, and each connection behaving in
// one of the ways below, drawn at random: a viewer that watches, types and
// draws (in a pixel format and encoding of its own, changed now and then), a
// wrong password, a viewer that stops reading, a reset in the middle of an
// update, of a download or of an upload, a whole upload and download, bytes
// that make no sense, and a viewer that hangs up during the handshake.
//
// Every connection comes from an address of its own in 127.0.0.0/8, so that
// what the server limits per address (setups, guessing) never decides what
// the run measures. Every wait is bounded; the slots end when told to.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillora::soak {

enum class Behaviour {
  kWatch,
  kWrongPassword,
  kStopReading,
  kResetMidUpdate,
  kResetMidDownload,
  kResetMidUpload,
  kFileRoundTrip,
  kGarbage,
  kHangUp,
};
inline constexpr int kBehaviours = 9;
const char* BehaviourName(Behaviour behaviour);

struct ViewerSettings {
  uint16_t port = 0;
  std::string password;
  // A file of the server's file-transfer root, read by downloads.
  std::string downloadName;  // as the viewer names it, e.g. "\\big.bin"
  int slots = 20;
  // Connections all slots together make in a minute, at least: each
  // connection lingers at one of its steps until its share of the minute is
  // used.
  int cyclesPerMinute = 1000;
};

struct ViewerCounts {
  long cycles = 0;  // connections made and ended
  long refused = 0;  // connection attempts the server did not take
  long turnedAway = 0;  // taken, then closed before the server's version
  // Closed by the server during the handshake, after its version: a setup
  // ended to make room when every place was taken (its log has a record of
  // each such drop).
  long droppedInSetup = 0;
  // Watching viewers whose format change crossed an update in the older format.
  long formatCrossed = 0;
  long unexpected = 0;
  long byBehaviour[kBehaviours] = {};
};

class Viewers {
 public:
  explicit Viewers(ViewerSettings settings);
  ~Viewers();  // stops and joins the slots
  Viewers(const Viewers&) = delete;
  Viewers& operator=(const Viewers&) = delete;

  void Start();
  // Every slot ends its connection and returns; bounded by the viewers'
  // read limit.
  void Stop();

  // The server is about to be stopped (true) or listens again (false): what
  // fails in between is expected, not a fault.
  void SetServerDown(bool down);

  ViewerCounts Counts();
  // The first faults seen, one line each.
  std::vector<std::string> Faults();

 private:
  void RunSlot(int slot);
  void Note(int slot, Behaviour behaviour, uint64_t epochAtStart, const std::string& what);

  ViewerSettings settings;
  std::atomic<bool> stopping{false};
  // Raised each time the server goes down, so that a connection can tell
  // that its server went away under it.
  std::atomic<uint64_t> epoch{0};
  std::atomic<bool> down{false};
  std::vector<std::thread> threads;

  std::mutex countsMutex;
  ViewerCounts counts;
  std::vector<std::string> faults;
};

}  // namespace quillora::soak
