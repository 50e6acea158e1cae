// What /proc tells of the server process under load: the processor time it
// has used and the memory it holds.
#pragma once

#include <sys/types.h>

#include <optional>

namespace quillora::load {

struct ProcessSample {
  double cpuSeconds = 0;  // utime + stime
  long rssKiB = 0;        // VmRSS
  long anonKiB = 0;       // RssAnon: the process's own pages, libraries left out
  long sizeKiB = 0;       // VmSize: address space, thread stacks included
  long threads = 0;
};

// Nothing when the process is gone or /proc cannot be read.
std::optional<ProcessSample> SampleProcess(pid_t pid);

}  // namespace quillora::load
