/*
 * Condenses single feedback samples into steadier signals by smoothing them or collecting them in
 * time windows. The baseline's minimum is the reference for the standing delay, whose owner
 * reports each cut it makes through didReduce. Samples must come in time order: a gap or a step
 * back restarts the round trip trends, while the delivery window ignores a step back.
 */
#include "transport/rate/path_estimators.h"

namespace wendrel::transport {
namespace {

constexpr double noticeableRiseMS = 20;

constexpr Seconds candidateWindow = 5s;
constexpr double candidateAgreementMS = 0.5;

constexpr Seconds standingWindow = 500ms;
constexpr double leastStandingDelayMS = 80;
constexpr Seconds quietBeforeForgetting = 10s;

constexpr Seconds progressWindow = 4s;
constexpr Seconds progressResolution = 100ms;
constexpr int fewestFramesForRatio = 4;

}  // namespace

void VideoRTTBaseline::observe(double rttMS, Uptime now, bool cleanDelivery) {
    if (!std::isfinite(rttMS) || !isFinite(now)) return;
    if (rttMS <= 0) return pause();

    if (interrupted(lastObservation_, now)) {
        pause();
        filtered_ = rttMS;
    } else {
        filtered_ = 0.25 * rttMS + 0.75 * filtered_;
    }
    lastObservation_ = now;
    // The smoothed value is used, so after 80 ms a single sample of 40 brings the minimum no lower
    // than 70.
    minimum_ = std::min(minimum_, filtered_);

    if (cleanDelivery && exceedsMinimumBy(noticeableRiseMS)) {
        considerHigherMinimum(now);
    } else {
        pause();
    }
}

void VideoRTTBaseline::considerHigherMinimum(Uptime now) {
    if (!candidate_) candidate_ = Candidate{now};
    const double low = candidate_->minimum = std::min(candidate_->minimum, filtered_);
    if (now - candidate_->since < candidateWindow) return;

    const auto previous = candidate_->previousMinimum;
    // Windows with lows of 60 and 60.3 ms agree, and the minimum becomes 60. After 60 and 61 the
    // second window becomes the one to be confirmed.
    if (previous && low <= *previous + candidateAgreementMS) {
        minimum_ = std::min(low, *previous);
        candidate_.reset();
    } else {
        candidate_ = Candidate{.since = now, .previousMinimum = low};
    }
}

void VideoStandingDelay::observe(double rttMS, double baselineMS, bool active, Uptime now) {
    if (!isFinite(now) || !isPositiveFinite(rttMS) || !std::isfinite(baselineMS) || !active) return pause();
    if (interrupted(last_, now)) pause();
    last_ = now;
    trackQuiet(rttMS <= baselineMS + noticeableRiseMS, now);

    since_ = since_.value_or(now);
    low_ = std::min(low_, rttMS);
    if (now - *since_ < standingWindow) return;

    // A baseline of 40 ms gives 120 ms, and one of 200 gives 300; the proportional part takes over
    // above 160.
    const double threshold = baselineMS + std::max(0.5 * baselineMS, leastStandingDelayMS);
    const bool standing = low_ > threshold && std::isfinite(previous_) && previous_ > threshold;
    // After cuts at 300 ms that changed nothing, a third needs a window whose low is above 320.
    pressured_ = standing && (low_ > probedLow_ + noticeableRiseMS || probes_ < 2);
    previous_ = low_;
    low_ = infinity;
    since_ = now;
}

void VideoStandingDelay::trackQuiet(bool quiet, Uptime now) {
    if (!quiet) return quietSince_.reset();
    quietSince_ = quietSince_.value_or(now);
    if (now - *quietSince_ < quietBeforeForgetting) return;
    probedLow_ = -infinity;
    probes_ = 0;
}

void VideoStandingDelay::didReduce() {
    if (previous_ > probedLow_ + noticeableRiseMS) {
        probedLow_ = previous_;
        probes_ = 0;
    }
    // A clearly higher delay has just set the count to zero, so this cut is the first against it.
    ++probes_;
    pressured_ = false;
}

void VideoStandingDelay::pause() {
    since_.reset();
    last_ = never;
    quietSince_.reset();
    // The probed delay and its count survive a pause; otherwise every interruption would allow two
    // more useless cuts.
    low_ = previous_ = infinity;
    pressured_ = false;
}

// The window and the resolution together bound the number of points.
void VideoDeliveryProgress::observe(int sent, int received, Uptime now) {
    if (!isFinite(now) || now < last_) return;
    last_ = now;
    while (!points_.empty() && now - points_.front().time >= progressWindow) {
        sent_ -= points_.front().sent;
        received_ -= points_.front().received;
        points_.pop_front();
    }
    if (points_.empty() || now - points_.back().time >= progressResolution) points_.push_back({now});

    sent = std::max(sent, 0);
    // Negative counts are cleared before both additions, because the totals must equal the sum of
    // the points when these expire.
    received = std::max(received, 0);
    points_.back().sent += sent;
    points_.back().received += received;
    sent_ += sent;
    received_ += received;
}

double VideoDeliveryProgress::ratio() const {
    if (sent_ < fewestFramesForRatio) return 1;
    // Frames sent before the window may be reported inside it, so the share is capped at 1.
    return std::min(static_cast<double>(received_) / static_cast<double>(sent_), 1.0);
}

void VideoDeliveryProgress::reset() {
    points_.clear();
    sent_ = received_ = 0;
    last_ = never;
}

}  // namespace wendrel::transport
