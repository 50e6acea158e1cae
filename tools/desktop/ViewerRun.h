// One viewer's run against a server on the benchmark's desktop: a 32 bpp
// viewer that asks for Hextile, then Raw, and for an incremental update
// after each one it reads, as an ordinary viewer does. It measures a window
// after a warm-up, then stops the desktop's changing programs, waits until
// updates settle and compares its picture with the screen.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Figures.h"

namespace quillora::desktop {

struct RunOptions {
  uint16_t port = 0;
  int warmupSeconds = 3;
  int seconds = 30;
  int squareX = 1600;
  int squareY = 160;
  int squareSize = 16;
  std::string times;    // the square's times file
  pid_t serverPid = 0;  // for its processor time; 0: none
  ChannelBits bits = kBits888;
  std::vector<pid_t> stop;  // stopped for the check, continued after it
  bool check = true;
};

// Prints one line of "key=value" figures (or error=...) to standard output;
// 0 when the viewer ran to its end.
int RunViewer(const RunOptions& options);

}  // namespace quillora::desktop
