/*
 * Keeps the last 512 values in a ring and derives a mean and percentiles from them; neither
 * depends on the order in the ring.
 */
#include "transport/video_send_metrics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace wendrel::transport {

void SendSamples::add(double value) {
    if (values_.size() < capacity) values_.emplace_back();
    values_[next_] = value;
    next_ = (next_ + 1) % capacity;
}

double SendSamples::mean() const {
    if (values_.empty()) return 0;
    return std::accumulate(values_.begin(), values_.end(), 0.0) / static_cast<double>(values_.size());
}

std::pair<double, double> SendSamples::tails(double p95, double p99) const {
    if (values_.empty()) return {};
    std::vector<double> sorted = values_;
    std::ranges::sort(sorted);
    const auto percentile = [&](double fraction) {
        const auto count = static_cast<double>(sorted.size());
        // With 512 values, 0.95 gives ceil(486.4) = 487, so index 486. The lower bound keeps a
        // fraction of 0 from going below index 0.
        return sorted[static_cast<std::size_t>(std::clamp(std::ceil(count * fraction), 1.0, count)) - 1];
    };
    return {percentile(p95), percentile(p99)};
}

}  // namespace wendrel::transport
