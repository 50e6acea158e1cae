/*
 * Turns measurements of several remote-desktop servers into delays, pixel counts and a Markdown
 * report. On the measuring side, ParseToggles yields the list that MatchSightings pairs with what
 * a viewer saw, while UniformColour and CountDiffering judge pixels. On the reporting side,
 * ParseRow reads one result line and Table groups the rows by server, reduces each group to
 * medians through Summarise, and sets the "changed" server against fixed limits and its peers. The
 * functions keep no state between calls, and malformed input is reported through return values.
 */
#include "Figures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace quillora::desktop {

namespace {

constexpr int kChannelBits = 8;
constexpr Colour kChannelMask = 0xff;
constexpr int kRedShift = 16;
constexpr int kGreenShift = 8;
constexpr int kBlueShift = 0;
constexpr double kNsPerMs = 1e6;

// The limits the goals set, against the peers in the same run.
constexpr double kBytesLimitOfX0 = 1.5;
constexpr double kMedianLimitOfX0 = 3.0;
constexpr double kP90LimitMs = 50.0;

// Compared with the server= word of a row; a row spelled differently still gets its table line but
// takes no part in the goals.
constexpr std::string_view kChanged = "changed";
constexpr std::string_view kX11vnc = "x11vnc";
constexpr std::string_view kX0vncserver = "x0vncserver";

// Cuts one channel down to the precision a pixel format carries. With 5 bits, 0xff becomes 0xff >>
// 3 = 31, and 0xf8 gives 31 too, so the two count as equal. bits must lie between 0 and 8.
uint32_t TopBits(Colour colour, int shift, int bits) {
  return ((colour >> shift) & kChannelMask) >> (kChannelBits - bits);
}

// Pushes each channel to 0 or 0xff, split at 0x80, so slightly altered colours fall together:
// 0xf01005 becomes 0xff0000.
Colour RoundChannels(Colour colour) {
  Colour rounded = 0;
  for (const int shift : {kRedShift, kGreenShift, kBlueShift}) {
    if (((colour >> shift) & kChannelMask) >= 0x80) rounded |= kChannelMask << shift;
  }
  return rounded;
}

// Returns a view into the caller's text, which must outlive it. The carriage return is dropped at
// the end only, for lines ending in CR LF.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool ParseDouble(std::string_view text, double& value) {
  // from_chars for double is not in every standard library this builds with.
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  // The whole text must be used up, so "12x" is refused. An empty text needs its own test, because
  // strtod then stops where it began, which is also the end. "inf" and "nan" parse but are refused
  // as not finite.
  return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(value);
}

// Refuses trailing characters and values too large for the type. from_chars takes no leading
// space, no plus sign and no "0x" prefix, so hexadecimal input must be bare digits.
template <typename Integer>
bool ParseInteger(std::string_view text, Integer& value, int base = 10) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return result.ec == std::errc{} && result.ptr == text.data() + text.size();
}

// The format must hold exactly one conversion for a double; output beyond 63 characters is cut
// off.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Kilo(double bytes) { return Format("%.1f k", bytes / 1000.0); }

// The medians of one server's rows.
struct Summary {
  double cpu = 0;
  double plainBytes = 0;
  double medianMs = 0;
  double p90Ms = 0;
  double coveredBytes = 0;
  // Median gives 0 for an empty list, so these flags tell a figure that was never measured from a
  // true zero.
  bool hasPlain = false;
  bool hasCovered = false;
  bool hasDelays = false;
  std::string check;
  bool exact = false;
};

// Gives the worst result of the rows, not a median: counts of 0, 0 and 12 read "12 px differ". The
// first row with an error decides the whole text, whatever the others say.
std::string CheckText(std::span<const Row* const> rows) {
  long worst = 0;
  bool checked = false;
  bool pointerOnly = true;
  bool settled = true;
  for (const Row* row : rows) {
    if (!row->error.empty()) return "failed: " + row->error;
    // A negative count means no comparison was made, so the row says nothing about the frame, nor
    // does its settled flag count.
    if (row->differing < 0) continue;
    checked = true;
    worst = std::max(worst, row->differing);
    // One differing row that is not confined to the pointer is enough to drop the remark for all
    // of them.
    if (row->differing > 0 && !row->pointerOnly) pointerOnly = false;
    settled = settled && row->settled;
  }
  if (!checked) return "not checked";
  std::string text = worst == 0 ? "exact" : std::to_string(worst) + " px differ";
  if (worst > 0 && pointerOnly) text += ", all under the pointer";
  if (!settled) text += ", updates never settled";
  return text;
}

Summary Summarise(std::span<const Row* const> rows) {
  std::vector<double> cpu, plainBytes, medians, p90s, coveredBytes;
  for (const Row* row : rows) {
    if (!row->error.empty()) continue;
    // Covered rows supply only their byte rate. Their CPU and delays stay out, so those columns
    // describe the plain runs alone.
    if (row->variant == "covered") {
      coveredBytes.push_back(row->bytesPerSecond);
      continue;
    }
    cpu.push_back(row->cpu);
    plainBytes.push_back(row->bytesPerSecond);
    // A run without delays still counts for CPU and bytes; its delay figures would otherwise pull
    // the medians towards zero.
    if (row->delays > 0) {
      medians.push_back(row->medianMs);
      p90s.push_back(row->p90Ms);
    }
  }
  Summary summary;
  summary.hasPlain = !plainBytes.empty();
  summary.hasCovered = !coveredBytes.empty();
  summary.hasDelays = !medians.empty();
  // Each figure gets its own median, so the values in one table line may come from different runs.
  summary.cpu = Median(cpu);
  summary.plainBytes = Median(plainBytes);
  summary.medianMs = Median(medians);
  summary.p90Ms = Median(p90s);
  summary.coveredBytes = Median(coveredBytes);
  // Takes all rows, including the failed and covered ones skipped above, so a failure still shows
  // beside medians from the good runs.
  summary.check = CheckText(rows);
  // Compares the full text on purpose: "exact, updates never settled" is not exact.
  summary.exact = summary.check == "exact";
  return summary;
}

std::string Label(std::string_view server) {
  if (server == "changed" || server == "screen") {
    return "this project (--updates " + std::string(server) + ")";
  }
  if (server == kX0vncserver) return "TigerVNC x0vncserver";
  return std::string(server);
}

void GoalLine(std::string& out, const char* goal, const std::string& figure,
              const std::string& limit, bool met) {
  out += "| " + std::string(goal) + " | " + figure + " | " + limit + " | " +
         (met ? "met" : "not met") + " |\n";
}

}  // namespace

// Picks the nearest rank and never interpolates; the input must already be sorted. With 10 values,
// a share of 0.9 gives 0.9 × 9 + 0.5 = 8.6, hence index 8. An empty input gives 0.
double Percentile(std::span<const double> sorted, double share) {
  if (sorted.empty()) return 0;
  const auto index =
      static_cast<size_t>(share * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

// Takes its own copy to sort. For an even count this is the upper middle value, not an average: 1,
// 2, 3, 4 gives index 2, so 3.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return Percentile(values, 0.5);
}

Delays MatchSightings(std::span<const Toggle> toggles, std::span<const Sighting> sightings,
                      int64_t windowStart, int64_t windowEnd) {
  Delays delays;
  size_t next = 0;  // the first toggle a sighting may still match
  for (const Sighting& sighting : sightings) {
    std::optional<size_t> match;
    // Finds the latest toggle of the seen colour that is not after the sighting; both lists must
    // be in time order. With red at 0 ms, blue at 100 and red at 200, a red sighting at 250
    // matches the third toggle: a delay of 50 ms, with two toggles missed.
    for (size_t i = next; i < toggles.size() && toggles[i].time <= sighting.time; ++i) {
      if (toggles[i].colour == sighting.colour) match = i;
    }
    // The window includes its start but not its end. Sightings outside it are still matched, so
    // that next moves on and an early toggle is not paired with a later sighting.
    const bool counted = sighting.time >= windowStart && sighting.time < windowEnd;
    if (!match) {
      if (counted) ++delays.unmatched;
      continue;
    }
    if (counted) {
      delays.ms.push_back(static_cast<double>(sighting.time - toggles[*match].time) / kNsPerMs);
      for (size_t i = next; i < *match; ++i) {
        // Skipped toggles from before the window are not held against it. Toggles after the last
        // match are not counted at all.
        if (toggles[i].time >= windowStart) ++delays.missed;
      }
    }
    // A toggle is matched at most once, and those skipped before it are given up. An unmatched
    // sighting leaves next where it was.
    next = *match + 1;
  }
  return delays;
}

std::vector<Toggle> ParseToggles(std::string_view text) {
  std::vector<Toggle> toggles;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    // The first malformed line ends the parse, and the toggles read so far are kept. Each line is
    // a decimal time, a space and a hexadecimal colour, such as "1500 ff0000".
    if (space == std::string_view::npos) break;
    Toggle toggle;
    if (!ParseInteger(line.substr(0, space), toggle.time) ||
        !ParseInteger(Trim(line.substr(space + 1)), toggle.colour, 16)) {
      break;
    }
    toggles.push_back(toggle);
  }
  return toggles;
}

long CountDiffering(std::span<const Colour> viewer, std::span<const Colour> screen,
                    ChannelBits bits) {
  // Pictures of different sizes cannot be compared pixel by pixel, so the whole larger one counts
  // as differing.
  if (viewer.size() != screen.size()) {
    return static_cast<long>(std::max(viewer.size(), screen.size()));
  }
  long differing = 0;
  for (size_t i = 0; i < viewer.size(); ++i) {
    const Colour a = viewer[i];
    const Colour b = screen[i];
    if (TopBits(a, kRedShift, bits.red) != TopBits(b, kRedShift, bits.red) ||
        TopBits(a, kGreenShift, bits.green) != TopBits(b, kGreenShift, bits.green) ||
        TopBits(a, kBlueShift, bits.blue) != TopBits(b, kBlueShift, bits.blue)) {
      ++differing;
    }
  }
  return differing;
}

// Gives the rounded colour, not the one on the screen, so the result can be compared only with
// colours whose channels are 0 or 0xff. An empty region has no colour.
std::optional<Colour> UniformColour(std::span<const Colour> region) {
  if (region.empty()) return std::nullopt;
  const Colour first = RoundChannels(region.front());
  for (const Colour colour : region) {
    if (RoundChannels(colour) != first) return std::nullopt;
  }
  return first;
}

std::optional<Row> ParseRow(std::string_view line) {
  Row row;
  bool any = false;
  line = Trim(line);
  while (!line.empty()) {
    const size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view{} : Trim(line.substr(space + 1));
    const size_t equals = word.find('=');
    // A word without an equals sign makes the whole line invalid, as does a number that does not
    // parse. Nothing is returned half filled.
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = word.substr(0, equals);
    const std::string_view value = word.substr(equals + 1);
    bool ok = true;
    if (key == "server") {
      row.server = value;
    } else if (key == "variant") {
      row.variant = value;
    } else if (key == "cpu") {
      ok = ParseDouble(value, row.cpu);
    } else if (key == "bytes_per_s") {
      ok = ParseDouble(value, row.bytesPerSecond);
    } else if (key == "median_ms") {
      ok = ParseDouble(value, row.medianMs);
    } else if (key == "p90_ms") {
      ok = ParseDouble(value, row.p90Ms);
    } else if (key == "delays") {
      ok = ParseInteger(value, row.delays);
    } else if (key == "differing") {
      ok = ParseInteger(value, row.differing);
    } else if (key == "settled") {
      row.settled = value == "1";
    } else if (key == "pointer_only") {
      row.pointerOnly = value == "1";
    } else if (key == "error") {
      // The error runs to the end of the line.
      row.error = value;
      // Puts back the rest of the line, which was split off at the first space: "error=no frame
      // seen" gives "no frame seen". Emptying line then ends the loop, so error must be the last
      // key.
      if (!line.empty()) row.error.append(" ").append(line);
      line = {};
    }
    // Other words are figures the table does not show.
    if (!ok) return std::nullopt;
    any = true;
  }
  if (!any || row.server.empty()) return std::nullopt;
  return row;
}

std::string Table(std::span<const Row> rows) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<const Row*>> byServer;
  for (const Row& row : rows) {
    auto& list = byServer[row.server];
    // The map sorts by name, so order remembers the sequence in which the servers first appear,
    // and the table follows that. The lists point into the caller's rows.
    if (list.empty()) order.push_back(row.server);
    list.push_back(&row);
  }
  std::map<std::string, Summary> summaries;
  std::string out =
      "| server | CPU % of a core | bytes a second to the viewer | change → viewer, median / "
      "p90 | the same with half the screen under two more terminals: bytes a second | checked "
      "frame |\n|---|---|---|---|---|---|\n";
  for (const std::string& server : order) {
    const Summary summary = Summarise(byServer[server]);
    summaries[server] = summary;
    const std::string none = "-";
    out += "| " + Label(server) + " | " +
           (summary.hasPlain ? Format("%.2f", summary.cpu) : none) + " | " +
           (summary.hasPlain ? Kilo(summary.plainBytes) : none) + " | " +
           (summary.hasDelays ? Format("%.1f", summary.medianMs) + " / " +
                                    Format("%.1f ms", summary.p90Ms)
                              : none) +
           " | " + (summary.hasCovered ? Kilo(summary.coveredBytes) : none) + " | " +
           summary.check + " |\n";
  }

  const auto changed = summaries.find(std::string(kChanged));
  const auto x11vnc = summaries.find(std::string(kX11vnc));
  const auto x0 = summaries.find(std::string(kX0vncserver));
  // The goals are about this one server, so without it the report ends after the table.
  if (changed == summaries.end()) return out;
  const Summary& ours = changed->second;
  out += "\n| goal (--updates changed) | figure | limit | |\n|---|---|---|---|\n";
  // A goal is listed only if both sides have the figure; a missing peer would otherwise set a
  // limit of 0. The verdict uses unrounded values: against a peer at 20000 bytes the limit is
  // 30000, and 30040 prints as "30.0 k" yet is not met.
  if (x0 != summaries.end() && ours.hasPlain && x0->second.hasPlain) {
    GoalLine(out, "bytes a second <= 1.5 × x0vncserver's", Kilo(ours.plainBytes),
             Kilo(kBytesLimitOfX0 * x0->second.plainBytes),
             ours.plainBytes <= kBytesLimitOfX0 * x0->second.plainBytes);
  }
  if (x0 != summaries.end() && ours.hasCovered && x0->second.hasCovered) {
    GoalLine(out, "half-covered: bytes a second <= 1.5 × x0vncserver's", Kilo(ours.coveredBytes),
             Kilo(kBytesLimitOfX0 * x0->second.coveredBytes),
             ours.coveredBytes <= kBytesLimitOfX0 * x0->second.coveredBytes);
  }
  if (x11vnc != summaries.end() && ours.hasPlain && x11vnc->second.hasPlain) {
    GoalLine(out, "CPU <= x11vnc's", Format("%.2f %%", ours.cpu),
             Format("%.2f %%", x11vnc->second.cpu), ours.cpu <= x11vnc->second.cpu);
  }
  if (x0 != summaries.end() && ours.hasDelays && x0->second.hasDelays) {
    GoalLine(out, "change → viewer median <= 3 × x0vncserver's",
             Format("%.1f ms", ours.medianMs),
             Format("%.1f ms", kMedianLimitOfX0 * x0->second.medianMs),
             ours.medianMs <= kMedianLimitOfX0 * x0->second.medianMs);
  }
  if (ours.hasDelays) {
    GoalLine(out, "change → viewer p90 <= 50 ms", Format("%.1f ms", ours.p90Ms),
             Format("%.0f ms", kP90LimitMs), ours.p90Ms <= kP90LimitMs);
  }
  // Always listed, so a run whose frames were never checked shows "not checked" and counts as not
  // met.
  GoalLine(out, "every checked frame exact", ours.check, "exact", ours.exact);
  return out;
}

}  // namespace quillora::desktop
