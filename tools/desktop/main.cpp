// quillora-desktop: the viewer of the desktop benchmark (bench/desktop), and
// the table of its rows.
//
//   quillora-desktop --port P --times FILE [--server-pid PID] [--seconds S]
//                    [--warmup S] [--square X,Y] [--bits 565|888]
//                    [--stop PID,PID,...] [--no-check]
//     One viewer against the server on 127.0.0.1:P, on the X display that
//     DISPLAY names (for the check): prints one line of figures.
//   quillora-desktop --table FILE
//     The Markdown table of the medians of FILE's lines, with the goals.
//
// A benchmark: it reports and never fails on a figure.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Figures.h"
#include "ViewerRun.h"

namespace {

using quillora::desktop::RunOptions;

std::vector<pid_t> ParsePids(const std::string& text) {
  std::vector<pid_t> pids;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t comma = text.find(',', begin);
    const std::string word = text.substr(begin, comma - begin);
    const long pid = std::strtol(word.c_str(), nullptr, 10);
    if (pid > 0) pids.push_back(static_cast<pid_t>(pid));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  return pids;
}

bool ParseRun(int argc, char** argv, RunOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--no-check") {
      options.check = false;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (flag == "--port") {
      options.port = static_cast<uint16_t>(std::atoi(value.c_str()));
    } else if (flag == "--times") {
      options.times = value;
    } else if (flag == "--server-pid") {
      options.serverPid = static_cast<pid_t>(std::atol(value.c_str()));
    } else if (flag == "--seconds") {
      options.seconds = std::atoi(value.c_str());
    } else if (flag == "--warmup") {
      options.warmupSeconds = std::atoi(value.c_str());
    } else if (flag == "--square") {
      if (std::sscanf(value.c_str(), "%d,%d", &options.squareX, &options.squareY) != 2) {
        return false;
      }
    } else if (flag == "--bits") {
      if (value == "565") options.bits = quillora::desktop::kBits565;
      else if (value == "888") options.bits = quillora::desktop::kBits888;
      else return false;
    } else if (flag == "--stop") {
      options.stop = ParsePids(value);
    } else {
      return false;
    }
  }
  return options.port != 0 && !options.times.empty() && options.seconds > 0 &&
         options.warmupSeconds >= 0;
}

int PrintTable(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "quillora-desktop: cannot read %s\n", path);
    return 1;
  }
  std::vector<quillora::desktop::Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (auto row = quillora::desktop::ParseRow(line)) rows.push_back(*row);
  }
  std::fputs(quillora::desktop::Table(rows).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--table") return PrintTable(argv[2]);
  RunOptions options;
  if (!ParseRun(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: quillora-desktop --port P --times FILE [--server-pid PID] [--seconds S] "
                 "[--warmup S] [--square X,Y] [--bits 565|888] [--stop PID,...] [--no-check]\n"
                 "       quillora-desktop --table FILE\n");
    return 2;
  }
  return quillora::desktop::RunViewer(options);
}
