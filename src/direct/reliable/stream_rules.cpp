#include "direct/reliable/stream_rules.h"

#include <algorithm>
#include <cstdlib>

namespace wendrel::direct {

using namespace StreamLimits;

void RoundTripEstimate::add(std::int64_t sample) {
    sample = std::min(sample, maximumTimeout);
    if (!smoothed_) {
        smoothed_ = sample;
        variation_ = sample / 2;
        return;
    }
    variation_ = (3 * variation_ + std::abs(sample - *smoothed_)) / 4;
    smoothed_ = std::max<std::int64_t>((7 * *smoothed_ + sample) / 8, 1);
}

std::uint32_t RoundTripEstimate::timeout() const {
    if (!smoothed_) return initialTimeout;
    const std::int64_t margin = std::max<std::int64_t>(flushIntervalMilliseconds, 4 * variation_);
    return static_cast<std::uint32_t>(std::clamp(*smoothed_ + margin, minimumTimeout, maximumTimeout));
}

void CongestionWindow::grow(std::uint32_t peerWindow) {
    if (size_ >= peerWindow) return;
    if (size_ < threshold_) {
        ++size_;
        increment_ += segmentSize;
    } else {
        increment_ = std::max(increment_, segmentSize);
        increment_ += segmentSize * segmentSize / increment_ + segmentSize / 16;
        if ((size_ + 1) * segmentSize <= increment_) size_ = (increment_ + segmentSize - 1) / segmentSize;
    }
    if (size_ > peerWindow) resize(peerWindow);
}

void CongestionWindow::afterFlush(bool fastResent, bool timedOut, std::uint32_t inFlight) {
    if (timedOut) {
        threshold_ = std::max(size_ / 2, minimumThreshold);
        resize(1);
    } else if (fastResent) {
        threshold_ = std::max(inFlight / 2, minimumThreshold);
        resize(threshold_ + fastResendThreshold);
    } else if (size_ == 0) {
        resize(1);
    }
}

void CongestionWindow::resize(std::uint32_t size) {
    size_ = size;
    increment_ = size * segmentSize;
}

bool WindowProbe::isDue(std::uint32_t peerWindow, std::uint32_t now) {
    if (peerWindow != 0) {
        wait_ = 0;
        return false;
    }
    const bool waiting = wait_ != 0;
    if (waiting && isBefore(now, askAt_)) return false;
    wait_ = waiting ? std::min(wait_ + wait_ / 2, longestProbeWait) : firstProbeWait;
    askAt_ = now + wait_;
    return waiting;
}

}  // namespace wendrel::direct
