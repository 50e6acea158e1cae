// How long a connection waits on its viewer. The defaults are the program's;
// tests lower them so that a time-out is seen in seconds, not minutes.
#pragma once

#include <chrono>

namespace quillora {

struct ConnectionLimits {
  // The version answer and ClientInit: a viewer sends them at once. A
  // deadline for the whole step, however the bytes are split.
  std::chrono::milliseconds handshakeDeadline{10'000};
  // The VNC Authentication response waits for a person typing a password.
  std::chrono::milliseconds passwordDeadline{60'000};
  // Any one send on a viewer socket; a viewer that stops reading for this
  // long is closed.
  std::chrono::milliseconds sendTimeout{30'000};
  // VNCv3_3 waits this long for writability before each piece of an update
  // ("#41" each time it runs out) and gives up after maxWriteTimeouts of them
  // in a row.
  std::chrono::milliseconds writeWait{5'000};
  int maxWriteTimeouts = 6;
};

}  // namespace quillora
