/*
 * Turns sizes, failures and encoding times into waits and limits, without sleeping or reading a
 * clock: callers pass in the time and do the waiting. Each class keeps its own small state and
 * shares none with the others.
 */
#include "transport/rate/pacing.h"

#include <array>

namespace wendrel::transport {
namespace {

constexpr Seconds forgivenLateness = 2ms;
constexpr std::array<Seconds, 4> retryDelays{200us, 500us, 1ms, 2ms};
constexpr Seconds retryLimit = 10ms;
constexpr double longestEncodingMS = 1000;
constexpr double overlapMarginMS = 2;

}  // namespace

void VideoBytePacer::charge(std::size_t bytes, double rateMbps, Uptime now) {
    if (bytes == 0 || rateMbps <= 0 || !isFinite(now)) return;
    const Seconds cost{megabits(bytes) / rateMbps};
    // At 20 Mbit/s, 12,500 bytes cost 5 ms. With the deadline at 100 ms, a charge at 101 ms moves
    // it to 105, but one at 110 ms moves it to 115.
    deadline_ = now - deadline_ <= forgivenLateness ? std::max(now, deadline_ + cost) : now + cost;
}

std::optional<Seconds> VideoPacketRetry::delay(Uptime now) {
    if (!isFinite(now)) return std::nullopt;
    firstFailure_ = firstFailure_.value_or(now);
    // Nothing resets the attempts or the first failure, so each datagram needs a fresh object.
    if (attempts_ == retryDelays.size() || now - *firstFailure_ >= retryLimit) return std::nullopt;
    return retryDelays[attempts_++];
}

void VideoIntentionalWaitClock::end(Uptime at) {
    accumulated_ = value(at);
    started_.reset();
}

Seconds VideoIntentionalWaitClock::value(Uptime at) const {
    // With no wait under way the difference is zero, so an end without a begin adds nothing.
    return accumulated_ + std::max(at - started_.value_or(at), Seconds{});
}

double VideoIntentionalWaitClock::unpacedMS(Uptime enqueued, Uptime now, Seconds atEnqueue, Seconds current) {
    const Seconds waited = std::max(current - atEnqueue, Seconds{});
    return milliseconds(std::max(now - enqueued - waited, Seconds{}));
}

VideoCaptureOverlap::VideoCaptureOverlap(int frameRate, int maximumQueueAgeMS)
    : intervalMS_(1000.0 / clampFrameRate(frameRate)), maximumMS_(std::max(maximumQueueAgeMS, 0)) {}

bool VideoCaptureOverlap::typical(std::optional<double> encodingMS, bool keyframe) {
    return !keyframe && encodingMS && *encodingMS > 0 && *encodingMS <= longestEncodingMS;
}

// Rises at once and sinks slowly.
void VideoCaptureOverlap::encoded(std::optional<double> encodingMS, bool keyframe) {
    if (!typical(encodingMS, keyframe)) return;
    const double sample = std::min(*encodingMS, maximumMS_);
    // From an estimate of 20 ms, a sample of 4 lowers it to 18, while one of 30 raises it to 30.
    estimateMS_ = std::max(sample, 0.125 * sample + 0.875 * estimateMS_);
}

double VideoCaptureOverlap::limitMS() const {
    return std::min(std::max(intervalMS_, estimateMS_ + overlapMarginMS), maximumMS_);
}

}  // namespace wendrel::transport
