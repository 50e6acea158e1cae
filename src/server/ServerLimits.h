// Limits of the server object that the settings record does not hold. The
// defaults are the program's; tests lower the times.
#pragma once

#include <chrono>

#include "connection/ConnectionLimits.h"

namespace quillora {

struct ServerLimits {
  ConnectionLimits connection;
  // Viewers being set up side by side, in all and from one address; a
  // connection beyond either is closed at once with a log record.
  int maxSetups = 16;
  int maxSetupsPerAddress = 4;
  int listenBacklog = 16;
  // After a transient accept failure (descriptors or memory exhausted, a
  // connection aborted before it was taken) the accept loop pauses this long,
  // doubling up to acceptPauseMax while the failure lasts.
  std::chrono::milliseconds acceptPause{100};
  std::chrono::milliseconds acceptPauseMax{1'000};
  // uFreq 0 asks for passes back to back; they are paced instead. After a
  // pass that sent an update the next follows fastPassPause later; while
  // nothing changes the pause doubles up to idlePassPause (below the default
  // period of 300 ms), and the first change brings it back. An unchanged
  // screen then costs a few passes a second, not a core.
  std::chrono::milliseconds fastPassPause{10};
  std::chrono::milliseconds idlePassPause{160};
  // Tests: listen on a port the system chooses instead of 5900 + display, so
  // that runs on one machine never collide (ListenPort() tells which).
  bool anyPort = false;
};

}  // namespace quillora
