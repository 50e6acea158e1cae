// quillora-soak: a soak run of one server build. Twenty viewers (--viewers)
// keep connecting to it for --minutes, each connection doing one of the
// things Viewers.h lists, about --cycles-per-minute connections a minute in
// all.
//
// The harness (--server, run with --control) serves for the whole run, so
// that growth shows across minutes: at the end of each minute its server is
// stopped with every viewer connected, the stop is timed, the process is
// measured from /proc while nothing is connected (open descriptors, threads,
// resident memory) and the server is started again. After the last minute
// the harness is ended under load (the end of its input) and timed too.
// Then the program itself (--program, in service mode with the settings
// stored by --reg) serves the same viewers for --program-seconds and is
// ended by `quillora --shutdown` under load; the time until its process has
// gone is its Shutdown time.
//
// The sanitizer's reports are counted from the files its log_path option
// names (--reports) and from the servers' standard error. The run prints a
// table, one row a minute, and exits 1 when a measure grew past its bound, a
// Shutdown took longer than 6 s, a sanitizer reported anything, a server
// ended on its own or fewer connections than asked for were made.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Child.h"
#include "RfbClient.h"
#include "ServerProcess.h"
#include "Viewers.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using quillora::soak::Child;

constexpr int kBasePort = 5900;
constexpr double kShutdownLimitSeconds = 6.0;
// Growth against the first minute, which is the warm-up: descriptors and
// threads of the stopped server may differ by this many, resident memory
// by the larger of a fixed amount and a share of the warm-up's figure (the
// sanitizers' allocators keep freed memory a while before they reuse it).
constexpr long kFdSlack = 2;
constexpr long kThreadSlack = 2;
constexpr long kRssSlackKiB = 16 * 1024;
constexpr double kRssSlackShare = 0.15;
constexpr Millis kStartLimit{60'000};
constexpr Millis kStopLimit{30'000};
constexpr Millis kToolLimit{30'000};
// Long enough for the viewers to be back after a start: each lingers at most
// 4 s, and a stopped server is retried every 50 ms.
constexpr Millis kReconnectTime{10'000};
constexpr size_t kDownloadSize = 2 * 1024 * 1024;
constexpr const char* kDownloadName = "big.bin";

struct Options {
  std::string server;
  std::string program;
  std::string reg;
  std::string work;
  std::string root;
  std::string reports;
  std::string label = "soak";
  std::string password = "soak-pw";
  int minutes = 10;
  int viewers = 20;
  int cyclesPerMinute = 1000;
  int programSeconds = 30;
  uint16_t port = 0;
};

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--server") options.server = value;
    else if (flag == "--program") options.program = value;
    else if (flag == "--reg") options.reg = value;
    else if (flag == "--work") options.work = value;
    else if (flag == "--root") options.root = value;
    else if (flag == "--reports") options.reports = value;
    else if (flag == "--label") options.label = value;
    else if (flag == "--password") options.password = value;
    else if (flag == "--minutes") options.minutes = std::clamp(std::atoi(value.c_str()), 1, 600);
    else if (flag == "--viewers") options.viewers = std::clamp(std::atoi(value.c_str()), 1, 200);
    else if (flag == "--cycles-per-minute")
      options.cyclesPerMinute = std::clamp(std::atoi(value.c_str()), 1, 100'000);
    else if (flag == "--program-seconds")
      options.programSeconds = std::clamp(std::atoi(value.c_str()), 5, 3600);
    else if (flag == "--port") options.port = static_cast<uint16_t>(std::atoi(value.c_str()));
    else return false;
  }
  // The password travels as 8 bytes at most; VNC Authentication cuts it.
  return (argc % 2) == 1 && !options.server.empty() && !options.program.empty() &&
         !options.reg.empty() && !options.work.empty() && !options.root.empty() &&
         !options.reports.empty() && options.port > kBasePort && options.password.size() <= 7;
}

struct Sample {
  long fds = 0;
  long threads = 0;
  long rssKiB = 0;
};

long OpenDescriptors(pid_t pid) {
  DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!folder) return -1;
  long n = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++n;
  }
  ::closedir(folder);
  return n;
}

std::optional<Sample> Measure(pid_t pid) {
  const auto process = quillora::load::SampleProcess(pid);
  const long fds = OpenDescriptors(pid);
  if (!process || fds < 0) return std::nullopt;
  return Sample{fds, process->threads, process->rssKiB};
}

// "SUMMARY:" closes every report of the address, leak, undefined-behaviour
// and thread sanitizers alike.
long ReportsIn(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  long n = 0;
  while (std::getline(in, line)) {
    if (line.rfind("SUMMARY: ", 0) == 0 && line.find("Sanitizer") != std::string::npos) ++n;
  }
  return n;
}

long CountReports(const Options& options, const std::vector<std::string>& errFiles) {
  long n = 0;
  if (DIR* folder = ::opendir(options.reports.c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      if (entry->d_name[0] != '.') n += ReportsIn(options.reports + "/" + entry->d_name);
    }
    ::closedir(folder);
  }
  for (const std::string& file : errFiles) n += ReportsIn(file);
  return n;
}

// The debug log's records of a connection closed by one of the server's
// limits ("#30"), and of those the setups ended to make room.
long LimitRecords(const std::string& log, const char* text = "#30") {
  std::ifstream in(log);
  std::string line;
  long n = 0;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

constexpr const char* kDropRecord = "the longest waiting from the busiest address closed";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Mib(long kiB) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(kiB) / 1024.0);
  return text;
}

bool MakeFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteDownloadFile(const std::string& root) {
  std::vector<char> bytes(kDownloadSize);
  std::mt19937 rng(5900);
  // Runs and noise, so that compressed and plain blocks both go out.
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = (i / 8192) % 2 == 0 ? static_cast<char>('a' + (i / 64) % 26)
                                   : static_cast<char>(rng());
  }
  std::ofstream out(root + "/" + kDownloadName, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string Hex(const std::string& text) {
  std::string out;
  char byte[4];
  for (size_t i = 0; i < text.size(); ++i) {
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(text[i]));
    if (i > 0) out += ',';
    out.append(byte, 2);
  }
  return out;
}

// The program's settings: VNC Authentication with the run's password (in
// the plain form the program still reads and seals on its next save), the
// run's port, the debug log on.
bool StoreProgramSettings(const Options& options) {
  const std::string file = options.work + "/settings.reg";
  std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n"
                      << "[HKEY_LOCAL_MACHINE\\Software\\Tessaline]\n"
                      << "\"ufreq\"=\"100\"\n"
                      << "\"sname\"=hex(1):" << Hex(std::string("Soak") + '\0') << "\n"
                      << "\"port\"=\"" << (options.port - kBasePort) << "\"\n"
                      << "\"security\"=\"2\"\n"
                      << "\"encoding\"=\"5\"\n"
                      << "\"password\"=hex(1):" << Hex(options.password + '\0') << "\n"
                      << "\"log\"=\"1\"\n";
  Child tool;
  if (!tool.Spawn({options.reg, "import", file}, options.work, options.work + "/reg.err", false)) {
    return false;
  }
  return tool.Wait(kToolLimit) == 0;
}

// Waits for a line that starts with `prefix`; other lines are printed.
std::optional<std::string> AwaitLine(Child& child, const std::string& prefix, Millis limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    const auto left = std::chrono::duration_cast<Millis>(end - Clock::now());
    const auto line = child.ReadLine(left);
    if (!line) return std::nullopt;
    if (line->rfind(prefix, 0) == 0) return line;
    std::printf("  (harness: %s)\n", line->c_str());
  }
  return std::nullopt;
}

// True once a connection to the port is taken, within the limit.
bool AwaitListening(Child& child, uint16_t port, Millis limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end && child.Running()) {
    quillora::rfbclient::RfbClient probe(Millis{1'000});
    if (probe.Connect(port)) return true;
    std::this_thread::sleep_for(Millis{100});
  }
  return false;
}

struct Row {
  std::string minute;
  long cycles = 0;
  std::optional<Sample> stopped;
  std::optional<Sample> loaded;
  std::optional<double> shutdown;
  long reports = 0;
};

std::string Cell(const std::optional<Sample>& s, long Sample::*field, bool mib = false) {
  if (!s) return "-";
  return mib ? Mib((*s).*field) : std::to_string((*s).*field);
}

void PrintRow(const Row& row) {
  char shutdown[32] = "-";
  if (row.shutdown) std::snprintf(shutdown, sizeof shutdown, "%.2f", *row.shutdown);
  std::printf("| %s | %ld | %s | %s | %s | %s | %s | %s | %s | %ld |\n", row.minute.c_str(),
              row.cycles, Cell(row.stopped, &Sample::fds).c_str(),
              Cell(row.stopped, &Sample::threads).c_str(),
              Cell(row.stopped, &Sample::rssKiB, true).c_str(),
              Cell(row.loaded, &Sample::fds).c_str(), Cell(row.loaded, &Sample::threads).c_str(),
              Cell(row.loaded, &Sample::rssKiB, true).c_str(), shutdown, row.reports);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: quillora-soak --server HARNESS --program QUILLORA --reg QUILLORA-REG\n"
                 "         --work DIR --root DIR --reports DIR --port P [--minutes N]\n"
                 "         [--viewers N] [--cycles-per-minute N] [--program-seconds S]\n"
                 "         [--password TEXT (7 characters at most)] [--label NAME]\n");
    return 2;
  }
  std::vector<std::string> failures;
  if (!MakeFolder(options.work + "/harness") || !MakeFolder(options.work + "/program") ||
      !WriteDownloadFile(options.root)) {
    std::fprintf(stderr, "quillora-soak: cannot prepare %s and %s\n", options.work.c_str(),
                 options.root.c_str());
    return 2;
  }
  const std::string harnessErr = options.work + "/harness.err";
  const std::string programErr = options.work + "/program.err";
  const std::vector<std::string> errFiles = {harnessErr, programErr};

  Child harness;
  if (!harness.Spawn({options.server, "--control", "--display",
                      std::to_string(options.port - kBasePort), "--security", "2", "--password",
                      options.password, "--ufreq", "100", "--encoding", "5"},
                     options.work + "/harness", harnessErr, true) ||
      !AwaitLine(harness, "port ", kStartLimit)) {
    std::fprintf(stderr, "quillora-soak: the harness did not start; see %s\n", harnessErr.c_str());
    return 1;
  }

  quillora::soak::ViewerSettings settings;
  settings.port = options.port;
  settings.password = options.password;
  settings.downloadName = std::string("\\") + kDownloadName;
  settings.slots = options.viewers;
  settings.cyclesPerMinute = options.cyclesPerMinute;
  quillora::soak::Viewers viewers(settings);

  std::printf("%s: %d viewers, %d minutes on the harness (pid %d), then %d s on the program; "
              "port %u\n\n",
              options.label.c_str(), options.viewers, options.minutes,
              static_cast<int>(harness.Pid()), options.programSeconds, options.port);
  std::printf("| minute | cycles so far | fds | threads | RSS MiB | fds loaded | threads loaded "
              "| RSS MiB loaded | Shutdown s | sanitizer reports |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);

  const auto start = Clock::now();
  viewers.Start();
  std::vector<Row> rows;
  bool harnessAlive = true;
  for (int minute = 1; minute <= options.minutes && harnessAlive; ++minute) {
    std::this_thread::sleep_until(start + std::chrono::minutes(minute) - Millis{500});
    Row row;
    row.minute = std::to_string(minute);
    row.loaded = Measure(harness.Pid());
    viewers.SetServerDown(true);
    const auto stopAsked = Clock::now();
    if (!harness.Send("stop\n") || !AwaitLine(harness, "stopped ", kStopLimit)) {
      failures.push_back("minute " + row.minute + ": the harness's server did not stop");
      harnessAlive = false;
    } else {
      row.shutdown = Seconds(Clock::now() - stopAsked);
      row.stopped = Measure(harness.Pid());
      if (!harness.Send("start\n") || !AwaitLine(harness, "port ", kStartLimit)) {
        failures.push_back("minute " + row.minute + ": the harness's server did not start again");
        harnessAlive = false;
      }
    }
    viewers.SetServerDown(false);
    row.cycles = viewers.Counts().cycles;
    row.reports = CountReports(options, errFiles);
    PrintRow(row);
    rows.push_back(row);
  }

  // The harness ended under load, once every viewer is back: its input
  // closes, it stops its server and exits.
  std::this_thread::sleep_for(kReconnectTime);
  {
    Row row;
    row.minute = "harness end";
    row.loaded = Measure(harness.Pid());
    viewers.SetServerDown(true);
    const auto asked = Clock::now();
    harness.CloseInput();
    const auto status = harness.Wait(kStopLimit);
    if (status) row.shutdown = Seconds(Clock::now() - asked);
    if (status != 0) {
      failures.push_back("the harness ended with status " +
                         (status ? std::to_string(*status) : std::string("none (still running)")));
    }
    row.cycles = viewers.Counts().cycles;
    row.reports = CountReports(options, errFiles);
    PrintRow(row);
    rows.push_back(row);
  }
  const long harnessCycles = viewers.Counts().cycles;

  // The program, ended by its own Shutdown under load.
  {
    Row row;
    row.minute = "program";
    Child program;
    if (!StoreProgramSettings(options)) {
      failures.push_back("the program's settings could not be stored");
    } else if (!program.Spawn({options.program, "--start"}, options.work + "/program", programErr,
                              false) ||
               !AwaitListening(program, options.port, kStartLimit)) {
      failures.push_back("the program did not start serving; see " + programErr);
    } else {
      viewers.SetServerDown(false);
      std::this_thread::sleep_for(std::chrono::seconds(options.programSeconds));
      row.loaded = Measure(program.Pid());
      viewers.SetServerDown(true);
      const auto asked = Clock::now();
      Child shutdown;
      std::optional<int> shutdownStatus;
      if (shutdown.Spawn({options.program, "--shutdown"}, options.work + "/program",
                         options.work + "/shutdown.err", false)) {
        shutdownStatus = shutdown.Wait(kStopLimit);
      }
      const auto status = program.Wait(kStopLimit);
      if (status) row.shutdown = Seconds(Clock::now() - asked);
      if (shutdownStatus != 0) failures.push_back("quillora --shutdown did not succeed");
      if (status != 0) {
        failures.push_back("the program ended with status " +
                           (status ? std::to_string(*status) : std::string("none (still running)")));
      }
    }
    viewers.Stop();
    row.cycles = viewers.Counts().cycles;
    row.reports = CountReports(options, errFiles);
    PrintRow(row);
    rows.push_back(row);
  }
  viewers.Stop();

  // The verdict.
  const quillora::soak::ViewerCounts counts = viewers.Counts();
  const bool warmedUp = !rows.empty() && rows.front().stopped.has_value();
  const Sample warm = warmedUp ? *rows.front().stopped : Sample{};
  std::printf("\nbounds: against minute 1 (the warm-up), the stopped server's descriptors "
              "+%ld, threads +%ld, RSS +max(%ld MiB, %.0f %%); Shutdown <= %.0f s; no "
              "sanitizer report; >= %d connections a minute on the harness\n",
              kFdSlack, kThreadSlack, kRssSlackKiB / 1024, kRssSlackShare * 100,
              kShutdownLimitSeconds, options.cyclesPerMinute);
  for (const Row& row : rows) {
    if (row.shutdown && *row.shutdown > kShutdownLimitSeconds) {
      failures.push_back(row.minute + ": Shutdown took " + std::to_string(*row.shutdown) + " s");
    }
    if (!warmedUp || !row.stopped) continue;
    const long rssBound =
        warm.rssKiB + std::max(kRssSlackKiB, static_cast<long>(warm.rssKiB * kRssSlackShare));
    if (row.stopped->fds > warm.fds + kFdSlack) {
      failures.push_back("minute " + row.minute + ": descriptors grew to " +
                         std::to_string(row.stopped->fds) + " from " + std::to_string(warm.fds));
    }
    if (row.stopped->threads > warm.threads + kThreadSlack) {
      failures.push_back("minute " + row.minute + ": threads grew to " +
                         std::to_string(row.stopped->threads) + " from " +
                         std::to_string(warm.threads));
    }
    if (row.stopped->rssKiB > rssBound) {
      failures.push_back("minute " + row.minute + ": RSS grew to " + Mib(row.stopped->rssKiB) +
                         " MiB from " + Mib(warm.rssKiB));
    }
  }
  if (!rows.empty() && rows.back().reports > 0) {
    failures.push_back(std::to_string(rows.back().reports) + " sanitizer reports: see " +
                       options.reports + " and " + harnessErr);
  }
  const long wanted = static_cast<long>(options.cyclesPerMinute) * options.minutes;
  if (harnessCycles < wanted) {
    failures.push_back(std::to_string(harnessCycles) + " connections on the harness, fewer than " +
                       std::to_string(wanted));
  }
  const long dropRecords = LimitRecords(options.work + "/harness/Quillora.txt", kDropRecord) +
                           LimitRecords(options.work + "/program/Quillora.txt", kDropRecord);
  if (counts.droppedInSetup > dropRecords) {
    failures.push_back(std::to_string(counts.droppedInSetup) +
                       " connections closed during the handshake, but only " +
                       std::to_string(dropRecords) + " setups ended to make room");
  }
  if (counts.unexpected > 0) {
    failures.push_back(std::to_string(counts.unexpected) + " viewer outcomes not expected of a "
                       "working server (listed above)");
  }
  const double elapsed = Seconds(Clock::now() - start);
  // While a server is stopped on purpose the viewers wait instead of trying.
  std::printf("%ld connect/disconnect cycles in %.0f s (%ld on the harness), %ld connection "
              "attempts refused\n",
              counts.cycles, elapsed, harnessCycles, counts.refused);
  for (int b = 0; b < quillora::soak::kBehaviours; ++b) {
    std::printf("  %s: %ld\n", quillora::soak::BehaviourName(static_cast<quillora::soak::Behaviour>(b)),
                counts.byBehaviour[b]);
  }
  std::printf("connections turned away before the version: %ld (records of a limit in the "
              "servers' logs: %ld)\n",
              counts.turnedAway,
              LimitRecords(options.work + "/harness/Quillora.txt") +
                  LimitRecords(options.work + "/program/Quillora.txt"));
  std::printf("setups ended to make room when every place was taken: %ld (their records: %ld)\n",
              counts.droppedInSetup, dropRecords);
  std::printf("updates that crossed a viewer's format change and came in the older format: %ld\n",
              counts.formatCrossed);
  std::printf("viewer outcomes not expected of a working server: %ld\n", counts.unexpected);
  for (const std::string& fault : viewers.Faults()) std::printf("  %s\n", fault.c_str());
  if (failures.empty()) {
    std::printf("%s: passed\n", options.label.c_str());
    return 0;
  }
  std::printf("%s: FAILED\n", options.label.c_str());
  for (const std::string& failure : failures) std::printf("  %s\n", failure.c_str());
  return 1;
}
