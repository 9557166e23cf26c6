// The last five minutes of one measurement, for the statistics that the client shows.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "base/clock.h"

namespace wendrel::diagnostics {

class PerformanceWindow {
public:
    static constexpr Seconds horizon = 300s;
    static constexpr std::size_t maximumSamples = 600;
    // A high percentile of less than this would only repeat the maximum.
    static constexpr std::int64_t percentileSamples = 100;
    static constexpr Seconds percentileCoverage = 99s;

    struct Sample {
        Uptime time;
        Seconds duration;
        double value;
    };

    struct Summary {
        std::optional<double> mean;  // weighted by duration
        std::optional<double> percentile;
        std::int64_t samples = 0;
        Seconds seconds{};
    };

    // Ignores negative or non-finite numbers, and a sample that is no later than the newest.
    void append(double value, Seconds duration, Uptime now);
    // `percentile` is a fraction: 0.99 for the 99th.
    Summary summary(double percentile, Uptime now) const;
    const std::deque<Sample>& samples() const { return samples_; }

private:
    std::deque<Sample> samples_;
};

// Turns a growing count into a rate per second. A count that is absent or goes down starts the measurement afresh.
class PerformanceCounter {
public:
    static constexpr Seconds minimumInterval = 500ms;

    void observe(std::optional<std::int64_t> count, Uptime now);
    const PerformanceWindow& window() const { return window_; }
    std::optional<double> latest() const { return latest_; }

private:
    struct Observation {
        Uptime time;
        std::int64_t count;
    };

    std::optional<Observation> previous_;
    PerformanceWindow window_;
    std::optional<double> latest_;
};

}  // namespace wendrel::diagnostics
