// One viewer of a load run: reads every update it is sent, whether one
// whole-screen rectangle or several rectangles where the screen changed, each
// put at its place in the viewer's picture; tells from the tag in its top row
// which frame of the scene it got and when, and now and then compares the
// whole picture with the frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Decoders.h"
#include "Scene.h"
#include "update/PixelFormat.h"

namespace quillora::load {

// CLOCK_MONOTONIC in nanoseconds: the clock of the harness's times file.
int64_t MonotonicNanoseconds();

// The bounds of the measured window, CLOCK_MONOTONIC nanoseconds; the start
// stays in the future until every viewer is connected.
struct Window {
  std::atomic<int64_t> start{INT64_MAX};
  std::atomic<int64_t> end{INT64_MAX};
};

struct Arrival {
  uint32_t frame = 0;
  int64_t time = 0;
};

// Counted over the window only.
struct ViewerStats {
  long updates = 0;     // every update
  long partial = 0;     // of those, the updates that did not cover the screen
  long rectangles = 0;  // in those updates
  long bytes = 0;       // of those updates, headers included
  long skipped = 0;  // frames of the scene between two updates' frames
  long checked = 0;
  long mismatched = 0;
  long untagged = 0;  // updates that brought the tag and left no valid one
  std::vector<Arrival> arrivals;
  int32_t encoding = -1;  // of the last rectangle
  std::string error;
};

struct ViewerSetup {
  int fd = -1;
  int width = 0;
  int height = 0;
  PixelFormat format;
  // Null: no scene, so no tags and no comparison.
  const scene::Picture* picture = nullptr;
  int checkEvery = 10;
  // Asks for each update as ordinary viewers do: an incremental request for
  // the whole screen once the last one is read (the first, whole, request is
  // the connect's). A server that sends on its own period drops them.
  bool requests = false;
};

// Runs until the window's end or an error.
void RunViewer(const ViewerSetup& setup, const Window& window, ViewerStats& stats);

}  // namespace quillora::load
