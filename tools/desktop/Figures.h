// The arithmetic of the desktop benchmark, free of sockets and X: matching
// the square's colour changes seen by the viewer to the times it was drawn,
// percentiles, comparing the viewer's picture with the screen, and the table
// of medians over runs with the goals beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::desktop {

// Nearest rank on values sorted ascending: the value at share * (n - 1),
// rounded; 0 for no values.
double Percentile(std::span<const double> sorted, double share);
// The median of values in any order (the same nearest rank).
double Median(std::vector<double> values);

// Colours as 0xRRGGBB.
using Colour = uint32_t;

// One toggle of the square: when it was on the screen (CLOCK_MONOTONIC ns)
// and the colour drawn.
struct Toggle {
  int64_t time = 0;
  Colour colour = 0;
};

// An update after which the viewer's square showed a colour it did not show
// before that update; `time` when the update had been read whole.
struct Sighting {
  int64_t time = 0;
  Colour colour = 0;
};

struct Delays {
  std::vector<double> ms;  // change -> viewer, in the order seen
  int missed = 0;     // toggles no sighting showed, passed over by a later one
  int unmatched = 0;  // sightings of a colour no toggle before them drew
};

// Each sighting in [windowStart, windowEnd) is the latest toggle of its
// colour at or before it that is later than the toggle matched before.
// Toggles are in time order, sightings too. The cycle of colours must be
// longer than any delay for the match to be the right one.
Delays MatchSightings(std::span<const Toggle> toggles, std::span<const Sighting> sightings,
                      int64_t windowStart, int64_t windowEnd);

// Reads "TIME COLOUR" lines (decimal ns, hexadecimal colour); stops at the
// first line that is not one.
std::vector<Toggle> ParseToggles(std::string_view text);

// How many of each channel's top bits count when pictures are compared:
// 5/6/5 for a server that captures the screen as 5-6-5, 8/8/8 for one that
// keeps every bit.
struct ChannelBits {
  int red = 8;
  int green = 8;
  int blue = 8;
};
inline constexpr ChannelBits kBits565{5, 6, 5};
inline constexpr ChannelBits kBits888{8, 8, 8};

// Pixels whose kept bits differ; pictures of different sizes differ in every
// pixel of the larger.
long CountDiffering(std::span<const Colour> viewer, std::span<const Colour> screen,
                    ChannelBits bits);

// The colour every pixel of a picture region shows after rounding each
// channel to 0 or 255, or nothing when they differ. The square draws only
// such colours, so rounding takes the 5-6-5 path out of the comparison.
std::optional<Colour> UniformColour(std::span<const Colour> region);

// One measurement as the benchmark writes it: "key=value" words on a line,
// among them server=, variant= (plain or covered) and the figures.
struct Row {
  std::string server;
  std::string variant;
  double cpu = 0;           // % of a core
  double bytesPerSecond = 0;
  double medianMs = 0;
  double p90Ms = 0;
  long delays = 0;          // sightings timed
  long differing = -1;      // pixels; -1: not checked
  bool settled = true;
  bool pointerOnly = false;  // every differing pixel lies under the pointer
  std::string error;
};
std::optional<Row> ParseRow(std::string_view line);

// The Markdown table of medians over the runs, one line per server in the
// order first met, then the goals with the figures that decide them.
// `changed`, `x11vnc`, `x0vncserver` name the rows the goals compare.
std::string Table(std::span<const Row> rows);

}  // namespace quillora::desktop
