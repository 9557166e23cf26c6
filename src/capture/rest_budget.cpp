/*
 * Counts a rest's budget in bytes as two balances that refill with time, one for every frame and a
 * slower one for keyframes of a rest. Both are brought up to `now` before they are read or
 * changed, and both may fall below zero when a frame overspends.
 */
#include "capture/rest_budget.h"

#include <algorithm>
#include <cmath>

namespace wendrel::capture {

RestBudget::RestBudget(int bitsPerSecond, Uptime now)
    : bytesPerSecond_(std::max(bitsPerSecond, 0) / 8.0), bytes_(capacity()), keyframeBytes_(capacity()), filled_(now) {}

void RestBudget::configure(int bitsPerSecond, Uptime now) {
    // Time that has already passed is credited at the old rate, before the new one applies.
    refill(now);
    bytesPerSecond_ = std::max(bitsPerSecond, 0) / 8.0;
    bytes_ = std::min(bytes_, capacity());
    keyframeBytes_ = std::min(keyframeBytes_, capacity());
}

RestAllowance RestBudget::allowance(Uptime now) {
    refill(now);
    const auto whole = [](double bytes) { return static_cast<std::size_t>(std::llround(std::max(bytes, 0.0))); };
    return {.bytes = whole(bytes_),
            .refreshBytes = whole(std::min(bytes_, keyframeBytes_)),
            .mostBytes = whole(capacity())};
}

Seconds RestBudget::wait(std::size_t bytes, Uptime now) {
    refill(now);
    // At 1 Mbit/s the capacity is 31,250 bytes, so the need is held between 1,953 and 31,250. A
    // need above the capacity could never be met.
    const double needed = std::clamp(static_cast<double>(bytes), leastShare * capacity(), capacity());
    const double missing = needed - bytes_;
    return missing <= 0 || bytesPerSecond_ <= 0 ? 0s : Seconds(missing / bytesPerSecond_);
}

void RestBudget::spend(std::size_t bytes, bool refresh, Uptime now) {
    refill(now);
    bytes_ -= static_cast<double>(bytes);
    if (refresh) keyframeBytes_ -= static_cast<double>(bytes);
}

void RestBudget::refill(Uptime now) {
    const double elapsed = std::max((now - filled_).count(), 0.0);
    filled_ = std::max(now, filled_);
    bytes_ = std::min(capacity(), bytes_ + bytesPerSecond_ * elapsed);
    keyframeBytes_ = std::min(capacity(), keyframeBytes_ + bytesPerSecond_ * keyframeShare * elapsed);
}

}  // namespace wendrel::capture
