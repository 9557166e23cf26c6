/*
 * Keeps recent samples and condenses them on request, and feeds such a window from a running
 * count. The counter measures between two accepted observations and appends each rate with the
 * time it covers.
 */
#include "diagnostics/performance_window.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace wendrel::diagnostics {
namespace {

// Needs at least one value. For 150 values and 0.95 the rank is 142.5 rounded up, so the 143rd
// smallest is returned.
double nearestRank(std::vector<double> values, double fraction) {
    std::ranges::sort(values);
    const double share = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    const auto rank = static_cast<std::size_t>(std::ceil(static_cast<double>(values.size()) * share));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace

void PerformanceWindow::append(double value, Seconds duration, Uptime now) {
    if (!std::isfinite(value) || !std::isfinite(duration.count()) || !std::isfinite(seconds(now))) return;
    if (value < 0 || duration <= 0s) return;
    if (!samples_.empty() && now <= samples_.back().time) return;
    // The newest sample has age 0, so the trimming below cannot empty the deque.
    samples_.push_back({now, duration, value});
    while (samples_.size() > maximumSamples || now - samples_.front().time >= horizon) samples_.pop_front();
}

PerformanceWindow::Summary PerformanceWindow::summary(double percentile, Uptime now) const {
    Summary summary;
    std::vector<double> values;
    double weightedSum = 0;
    for (const Sample& sample : samples_) {
        // Age is checked again because time passes without new samples.
        if (!(sample.time <= now && now - sample.time < horizon)) continue;
        values.push_back(sample.value);
        summary.seconds += sample.duration;
        weightedSum += sample.value * sample.duration.count();
    }
    summary.samples = std::ssize(values);
    // Values of 60 over 1 s and 30 over 2 s average 40, not 45.
    if (summary.seconds > 0s) summary.mean = weightedSum / summary.seconds.count();
    if (summary.samples >= percentileSamples && summary.seconds >= percentileCoverage) {
        summary.percentile = nearestRank(std::move(values), percentile);
    }
    return summary;
}

void PerformanceCounter::observe(std::optional<std::int64_t> count, Uptime now) {
    if (!count || *count < 0 || !std::isfinite(seconds(now))) {
        previous_.reset();
        latest_.reset();
        return;
    }
    if (previous_ && now > previous_->time && *count >= previous_->count) {
        const Seconds elapsed = now - previous_->time;
        // Returning here keeps the older observation, so short steps add up: from 0, a count of 20
        // at 0.3 s is skipped, and 36 at 0.6 s gives 60 per second.
        if (elapsed < minimumInterval) return;
        latest_ = static_cast<double>(*count - previous_->count) / elapsed.count();
        window_.append(*latest_, elapsed, now);
    } else {
        // There is no rate across a restart, but this count becomes the new baseline and the
        // window keeps its samples.
        latest_.reset();
    }
    previous_ = {now, *count};
}

}  // namespace wendrel::diagnostics
