// Limits of the server object that the settings record does not hold. The
// defaults are the program's; tests lower the times.
#pragma once

#include <chrono>

#include "connection/ConnectionLimits.h"
#include "server/GuessThrottle.h"

namespace quillora {

struct ServerLimits {
  ConnectionLimits connection;
  // Viewers being set up side by side, in all and from one address. A
  // connection beyond its address's share is closed at once with a log
  // record; when every place is taken, the setup that has waited longest
  // from the address holding the most places is ended to make room, so a few
  // addresses cannot keep everyone else out.
  int maxSetups = 16;
  int maxSetupsPerAddress = 4;
  // Setups so ended still take a moment to finish their threads: while this
  // many setup threads run, the accept loop waits up to setupThreadWait for
  // one to end, and then closes the newcomer with a log record.
  int maxSetupThreads = 32;
  std::chrono::milliseconds setupThreadWait{1'000};
  // Failed passwords slow their address down.
  GuessLimits guesses;
  int listenBacklog = 16;
  // After a transient accept failure (descriptors or memory exhausted, a
  // connection aborted before it was taken) the accept loop pauses this long,
  // doubling up to acceptPauseMax while the failure lasts.
  std::chrono::milliseconds acceptPause{100};
  std::chrono::milliseconds acceptPauseMax{1'000};
  // uFreq 0 asks for passes back to back; they are paced instead. After a
  // pass that sent an update the next follows fastPassPause later. After one
  // that found nothing to send the pause is idlePassFactor times that pass's
  // own length, so that watching an unchanged screen takes about 2 % of the
  // time however large it is (a small screen is looked at every fastPassPause,
  // a large X screen less often), within fastPassPause and idlePassPause
  // (below the default period of 300 ms).
  std::chrono::milliseconds fastPassPause{10};
  std::chrono::milliseconds idlePassPause{160};
  int idlePassFactor = 49;
  // In "changed" mode a change the display reports wakes the update pass
  // before its period is out, but no sooner than this after the end of the
  // last pass. Under continuous change (a video, a window being dragged) that
  // caps the passes at about 60 a second, a screen's own refresh rate: each
  // pass compares the whole screen, and more of them would only spend the
  // processor on frames no one can see, while a change still waits at most
  // this long.
  std::chrono::milliseconds changeFloor{16};
  // Tests: listen on a port the system chooses instead of 5900 + display, so
  // that runs on one machine never collide (ListenPort() tells which); so
  // for the web port, unless the settings name one (WebPort() tells).
  bool anyPort = false;
};

}  // namespace quillora
