#include "ServerProcess.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace quillora::load {

namespace {
// utime and stime, fields 14 and 15 of /proc/PID/stat, in clock ticks. The
// command name (field 2) may hold spaces and parentheses: fields are
// counted from the last ')'.
std::optional<double> CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Field 3 (the state) is the first after the name.
  for (int number = 3; number < 14; ++number) fields >> field;
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
}  // namespace

std::optional<ProcessSample> SampleProcess(pid_t pid) {
  const auto cpu = CpuSeconds(pid);
  if (!cpu) return std::nullopt;
  ProcessSample sample;
  sample.cpuSeconds = *cpu;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    long value = 0;
    if (std::sscanf(line.c_str(), "VmRSS: %ld", &value) == 1) sample.rssKiB = value;
    if (std::sscanf(line.c_str(), "RssAnon: %ld", &value) == 1) sample.anonKiB = value;
    if (std::sscanf(line.c_str(), "VmSize: %ld", &value) == 1) sample.sizeKiB = value;
    if (std::sscanf(line.c_str(), "Threads: %ld", &value) == 1) sample.threads = value;
  }
  return sample;
}

}  // namespace quillora::load
