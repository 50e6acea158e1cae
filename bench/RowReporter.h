// A reporter that hands each successful run to Row and writes the failed
// ones to stderr, so each benchmark prints its own table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace quillora::bench {

class RowReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
        continue;
      }
      Row(run);
    }
  }

 protected:
  virtual void Row(const Run& run) = 0;
};

}  // namespace quillora::bench
