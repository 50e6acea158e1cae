// quillora-load: many viewers in one process against a running server, for
// a load run that another server can be put beside. Each viewer completes
// the handshake, asks for its pixel format and reads every update it is
// sent. The measured window opens --warmup seconds after the last viewer
// connected and lasts --seconds; the run prints one Markdown table row.
//
// With --scene (the picture the harness scrolls with --tag) each update's
// tag says which frame it holds: gaps between frames are frames skipped, the
// harness's --times file says when each frame was written (so how long it
// took to arrive), and every --check-every'th update is compared with the
// picture pixel for pixel after reducing both to 5-6-5.
//
// An update may hold several rectangles (with --updates changed the server
// sends only the changed tiles): each is put at its place, updates that do
// not cover the screen are counted, and an update's tag is read only when it
// brought the top row. --requests makes the viewers ask for every update, as
// a server that sends only on request (libvncserver) needs; --encoding is then
// the one encoding they announce. --label names the server in the row.
//
// With --server-pid the server's processor time over the window and its
// memory (before the first viewer and at the window's end) come from /proc.
// --idle S measures the server alone for S seconds, then with one viewer on
// an unchanged screen. A benchmark: it reports and never fails on a time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RfbClient.h"
#include "Scene.h"
#include "ServerProcess.h"
#include "Viewer.h"

namespace {

using quillora::load::ProcessSample;
using quillora::load::ViewerStats;

struct Options {
  uint16_t port = 5900;
  int viewers = 16;
  int seconds = 20;
  int warmup = 3;
  int bitsPerPixel = 32;
  std::string version = "RFB 003.003\n";
  std::string scene;
  std::string times;
  pid_t serverPid = 0;
  int checkEvery = 10;
  int idleSeconds = 0;
  bool header = false;
  bool requests = false;
  int32_t encoding = -1;  // announced with --requests; -1: none
  bool changed = false;   // the server sends changed tiles: partial updates are expected
  std::string label = "quillora";
};

// What the run is held against; printed beside its figures.
constexpr const char* kGoals =
    "goals (240x320 changing every 300 ms, 32 bpp): 100 Hextile viewers: server CPU <= 4 %, "
    "every viewer >= 3.2 updates/s, delay p99 <= 350 ms, every checked frame exact; "
    "the same with --ufreq 50: p99 <= 100 ms, CPU <= 6 %; 200 viewers: CPU <= 8 %, the same "
    "per-viewer figures; Raw at 100 viewers: CPU <= 3 %; server RSS idle <= 6 MiB, "
    "<= 256 KiB more per viewer; CPU about 0 with nobody watching or nothing changing; "
    "\"changed\" beside \"screen\": the same per-viewer figures, every checked frame exact; "
    "RFB 3.4 Raw CPU <= the peer's (libvncserver serving the same scene, same run)";

quillora::PixelFormat FormatFor(int bitsPerPixel) {
  if (bitsPerPixel == 8) return {8, 8, 0, 1, 7, 7, 3, 0, 3, 6, {}};
  if (bitsPerPixel == 16) return {16, 16, 0, 1, 31, 63, 31, 11, 5, 0, {}};
  return {32, 24, 0, 1, 255, 255, 255, 16, 8, 0, {}};
}

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--header") {
      options.header = true;
      continue;
    }
    if (flag == "--requests") {
      options.requests = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (flag == "--port") options.port = static_cast<uint16_t>(std::atoi(value));
    else if (flag == "--viewers") options.viewers = std::clamp(std::atoi(value), 1, 1000);
    else if (flag == "--seconds") options.seconds = std::clamp(std::atoi(value), 1, 3600);
    else if (flag == "--warmup") options.warmup = std::clamp(std::atoi(value), 0, 600);
    else if (flag == "--bpp") options.bitsPerPixel = std::atoi(value);
    else if (flag == "--version" && std::string(value) == "3.3") options.version = "RFB 003.003\n";
    else if (flag == "--version" && std::string(value) == "3.4") options.version = "RFB 003.004\n";
    else if (flag == "--scene") options.scene = value;
    else if (flag == "--times") options.times = value;
    else if (flag == "--server-pid") options.serverPid = std::atoi(value);
    else if (flag == "--check-every") options.checkEvery = std::clamp(std::atoi(value), 1, 1000000);
    else if (flag == "--idle") options.idleSeconds = std::clamp(std::atoi(value), 1, 3600);
    else if (flag == "--encoding") options.encoding = std::atoi(value);
    else if (flag == "--updates" && std::string(value) == "screen") options.changed = false;
    else if (flag == "--updates" && std::string(value) == "changed") options.changed = true;
    else if (flag == "--label") options.label = value;
    else return false;
  }
  return options.bitsPerPixel == 8 || options.bitsPerPixel == 16 || options.bitsPerPixel == 32;
}

// The times file as written so far: element k is frame k's time.
std::vector<int64_t> ReadTimes(const std::string& path) {
  std::vector<int64_t> times;
  std::ifstream in(path);
  uint64_t frame = 0;
  int64_t time = 0;
  while (in >> frame >> time) {
    if (frame != times.size()) break;  // frames come in order from 0
    times.push_back(time);
  }
  return times;
}

double Percentile(const std::vector<double>& sorted, double share) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<size_t>(share * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

std::optional<ProcessSample> Sample(const Options& options) {
  if (options.serverPid <= 0) return std::nullopt;
  return quillora::load::SampleProcess(options.serverPid);
}

void SleepSeconds(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

std::string Mib(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(kib) / 1024.0);
  return text;
}

const char* EncodingName(int32_t encoding) {
  switch (encoding) {
    case 0: return "Raw";
    case 5: return "Hextile";
    default: return "?";
  }
}

// Connects and sets up one viewer: version, security None, ClientInit,
// ServerInit and its pixel format.
// With --requests also its encoding and the first, whole, update request.
bool Connect(const Options& options, quillora::rfbclient::RfbClient& client) {
  if (!client.Connect(options.port) || !client.Handshake("", options.version) ||
      !client.SendSetPixelFormat(FormatFor(options.bitsPerPixel))) {
    return false;
  }
  if (!options.requests) return true;
  if (options.encoding >= 0) {
    const int32_t encodings[] = {options.encoding};
    if (!client.SendSetEncodings(encodings)) return false;
  }
  return client.SendFullUpdateRequest(false);
}

int RunIdle(const Options& options) {
  if (options.serverPid <= 0) {
    std::fprintf(stderr, "quillora-load: --idle needs --server-pid\n");
    return 2;
  }
  std::printf("%s\n\n", kGoals);
  std::printf("| server | over | CPU %% of a core | RSS MiB | RssAnon MiB | VmSize MiB | threads |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  auto row = [&](const char* what, const ProcessSample& before, const ProcessSample& after) {
    std::printf("| %s | %d s | %.2f | %s | %s | %s | %ld |\n", what, options.idleSeconds,
                100.0 * (after.cpuSeconds - before.cpuSeconds) / options.idleSeconds,
                Mib(after.rssKiB).c_str(), Mib(after.anonKiB).c_str(), Mib(after.sizeKiB).c_str(),
                after.threads);
  };
  const auto alone = Sample(options);
  SleepSeconds(options.idleSeconds);
  const auto aloneEnd = Sample(options);
  if (!alone || !aloneEnd) return 1;
  row("no viewer", *alone, *aloneEnd);

  quillora::rfbclient::RfbClient client(std::chrono::seconds(10));
  if (!Connect(options, client)) {
    std::fprintf(stderr, "quillora-load: %s\n", client.LastError().c_str());
    return 1;
  }
  // The six forced updates go out during the warm-up; then the screen stays
  // as it is and the viewer should be sent nothing.
  quillora::load::Window window;
  window.start = quillora::load::MonotonicNanoseconds() + int64_t{options.warmup} * 1'000'000'000;
  window.end = window.start.load() + int64_t{options.idleSeconds} * 1'000'000'000;
  ViewerStats stats;
  const quillora::load::ViewerSetup setup{client.Fd(), client.ServerInit().width,
                                          client.ServerInit().height, client.Format(), nullptr,
                                          1};
  std::thread reader([&] { quillora::load::RunViewer(setup, window, stats); });
  SleepSeconds(options.warmup);
  const auto watched = Sample(options);
  SleepSeconds(options.idleSeconds);
  const auto watchedEnd = Sample(options);
  reader.join();
  if (!watched || !watchedEnd) return 1;
  row("one viewer, unchanged screen", *watched, *watchedEnd);
  std::printf("\nupdates the viewer got while measured: %ld\n", stats.updates);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: quillora-load [--port P] [--viewers N] [--seconds D] [--warmup W]\n"
                 "         [--bpp 8|16|32] [--version 3.3|3.4] [--scene FILE.ppm --times FILE]\n"
                 "         [--server-pid PID] [--check-every N] [--idle S] [--header]\n"
                 "         [--updates screen|changed] [--requests [--encoding N]]\n"
                 "         [--label TEXT]\n");
    return 2;
  }
  if (options.idleSeconds > 0) return RunIdle(options);

  quillora::scene::Picture picture;
  if (!options.scene.empty()) {
    std::string error;
    if (!quillora::scene::ReadPpm(options.scene, picture, error)) {
      std::fprintf(stderr, "quillora-load: %s\n", error.c_str());
      return 2;
    }
  }

  const auto idle = Sample(options);
  quillora::load::Window window;
  std::vector<std::unique_ptr<quillora::rfbclient::RfbClient>> clients;
  std::vector<ViewerStats> stats(static_cast<size_t>(options.viewers));
  std::vector<quillora::load::ViewerSetup> setups(static_cast<size_t>(options.viewers));
  std::vector<std::thread> threads;
  std::string connectError;
  // The server sets up only a few viewers from one address side by side, so
  // they connect one after another; each starts reading at once.
  for (int i = 0; i < options.viewers; ++i) {
    auto client = std::make_unique<quillora::rfbclient::RfbClient>(std::chrono::seconds(10));
    if (!Connect(options, *client)) {
      connectError = client->LastError();
      break;
    }
    auto& setup = setups[static_cast<size_t>(i)];
    setup = {client->Fd(), client->ServerInit().width, client->ServerInit().height,
             client->Format(), options.scene.empty() ? nullptr : &picture, options.checkEvery,
             options.requests};
    if (setup.picture && picture.width != setup.width) setup.picture = nullptr;
    threads.emplace_back(quillora::load::RunViewer, std::cref(setup), std::cref(window),
                         std::ref(stats[static_cast<size_t>(i)]));
    clients.push_back(std::move(client));
  }
  const int connected = static_cast<int>(clients.size());
  const int64_t start =
      quillora::load::MonotonicNanoseconds() + int64_t{options.warmup} * 1'000'000'000;
  window.start = start;
  window.end = start + int64_t{options.seconds} * 1'000'000'000;
  SleepSeconds(options.warmup);
  const auto windowStart = Sample(options);
  SleepSeconds(options.seconds);
  const auto windowEnd = Sample(options);
  for (auto& t : threads) t.join();

  // Every viewer's figures together.
  const std::vector<int64_t> times = options.times.empty() ? std::vector<int64_t>{}
                                                           : ReadTimes(options.times);
  long updates = 0, partial = 0, rectangles = 0, bytes = 0, skipped = 0, checked = 0;
  long mismatched = 0;
  long untagged = 0;
  double lowest = -1;
  int32_t encoding = -1;
  std::vector<double> delays;
  std::string viewerError;
  for (const ViewerStats& s : stats) {
    updates += s.updates;
    partial += s.partial;
    rectangles += s.rectangles;
    bytes += s.bytes;
    skipped += s.skipped;
    checked += s.checked;
    mismatched += s.mismatched;
    untagged += s.untagged;
    if (s.encoding >= 0) encoding = s.encoding;
    if (viewerError.empty() && !s.error.empty()) {
      viewerError = std::to_string(&s - stats.data() + 1) + " of " +
                    std::to_string(options.viewers) + ": " + s.error;
    }
    for (const auto& a : s.arrivals) {
      if (a.frame < times.size()) delays.push_back(static_cast<double>(a.time - times[a.frame]) / 1e6);
    }
  }
  for (int i = 0; i < connected; ++i) {
    const double rate = static_cast<double>(stats[static_cast<size_t>(i)].updates) / options.seconds;
    lowest = lowest < 0 ? rate : std::min(lowest, rate);
  }
  std::sort(delays.begin(), delays.end());
  const double secs = options.seconds;

  if (options.header) {
    std::printf("%s\n\n", kGoals);
    std::printf("| server | updates | viewers | RFB | encoding | bpp | server CPU %% "
                "| RSS idle MiB "
                "| RSS loaded MiB | KiB/viewer | updates/viewer/s mean | lowest "
                "| frames skipped/viewer | delay ms median | p99 | max | bytes/update "
                "| rects/update | partial %% | CPU µs/update | checked |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---"
                "|---|\n");
  }
  std::string cpu = "-", rssIdle = "-", rssLoaded = "-", perViewer = "-", perUpdate = "-";
  if (idle && windowStart && windowEnd) {
    const double used = windowEnd->cpuSeconds - windowStart->cpuSeconds;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", 100.0 * used / secs);
    cpu = text;
    rssIdle = Mib(idle->rssKiB);
    rssLoaded = Mib(windowEnd->rssKiB);
    std::snprintf(text, sizeof text, "%.0f",
                  static_cast<double>(windowEnd->rssKiB - idle->rssKiB) / std::max(connected, 1));
    perViewer = text;
    if (updates > 0) {
      std::snprintf(text, sizeof text, "%.0f", 1e6 * used / static_cast<double>(updates));
      perUpdate = text;
    }
  }
  const bool tagged = !options.scene.empty() && options.bitsPerPixel != 8;
  char delay[96] = "- | - | -";
  if (!delays.empty()) {
    std::snprintf(delay, sizeof delay, "%.0f | %.0f | %.0f", Percentile(delays, 0.5),
                  Percentile(delays, 0.99), delays.back());
  }
  std::string check = "-";
  if (tagged) {
    check = mismatched == 0 && untagged == 0 ? "all " + std::to_string(checked) + " exact"
                                             : std::to_string(mismatched) + " of " +
                                                   std::to_string(checked) + " differ, " +
                                                   std::to_string(untagged) + " untagged";
  }
  char shape[64] = "- | -";
  if (updates > 0) {
    std::snprintf(shape, sizeof shape, "%.2f | %.1f",
                  static_cast<double>(rectangles) / static_cast<double>(updates),
                  100.0 * static_cast<double>(partial) / static_cast<double>(updates));
  }
  std::printf("| %s | %s | %d%s | %s | %s | %d | %s | %s | %s | %s | %.2f | %.2f | %s | %s | %.0f "
              "| %s | %s | %s |\n",
              options.label.c_str(), options.changed ? "changed" : "screen", options.viewers,
              connected == options.viewers ? "" : (" (" + std::to_string(connected) + " connected)").c_str(),
              options.version[10] == '4' ? "3.4" : "3.3", EncodingName(encoding),
              options.bitsPerPixel, cpu.c_str(), rssIdle.c_str(), rssLoaded.c_str(),
              perViewer.c_str(), connected ? static_cast<double>(updates) / secs / connected : 0.0,
              std::max(lowest, 0.0),
              tagged ? std::to_string(connected ? static_cast<double>(skipped) / connected : 0.0)
                           .substr(0, 5)
                           .c_str()
                     : "-",
              delay, updates ? static_cast<double>(bytes) / static_cast<double>(updates) : 0.0,
              shape, perUpdate.c_str(), check.c_str());
  // Whole screens were asked for: a part of one is worth a word.
  if (partial > 0 && !options.changed) {
    std::fprintf(stderr, "quillora-load: %ld updates did not cover the screen\n", partial);
  }
  if (!connectError.empty()) std::fprintf(stderr, "quillora-load: connect: %s\n", connectError.c_str());
  if (!viewerError.empty()) std::fprintf(stderr, "quillora-load: viewer: %s\n", viewerError.c_str());
  return connected == options.viewers ? 0 : 1;
}
