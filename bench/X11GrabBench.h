// Grab rows of the X11 device's two sources on a 1920 x 1080 Xvfb screen.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace quillora::bench {

using AddBenchmark =
    std::function<void(const std::string& name, std::function<void(benchmark::State&)> body)>;

// Adds the rows; none when the Xvfb program is not installed.
void RegisterX11Grabs(const AddBenchmark& add);

}  // namespace quillora::bench
