// What every benchmark needs. A figure is one "name value" line on standard output.
#pragma once

#include <algorithm>
#include <ctime>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "base/clock.h"

namespace wendrel::bench {

inline void report(std::string_view name, double value) {
    fmt::print("{} {:.3f}\n", name, value);
}

// Unlike the wall clock, this stands still while other programs have the processor.
inline Seconds threadCPUTime() {
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

inline double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.at(values.size() / 2);
}

}  // namespace wendrel::bench
