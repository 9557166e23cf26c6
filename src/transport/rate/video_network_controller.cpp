#include "transport/rate/video_network_controller.h"

#include <utility>

#include "transport/video_packet.h"

namespace wendrel::transport {
namespace {

// Multiples of the media bitrate.
constexpr double floorHeadroom = 1.3;
constexpr double sustainedHeadroom = 1.5;
constexpr double peakHeadroom = 2.5;

constexpr double lowestMbps = 0.25;
constexpr double lowestPeakMbps = 20;
constexpr double highestGrownMbps = 300;
constexpr double backOffFactor = 0.85;
constexpr double growthFactor = 1.02;

constexpr double lateAgeMS = 150;
// A report of fewer frames says when they happened to come, not that they came late: the lone frames of a rest at
// 1 Mbit/s, a few a second, were 200–250 ms old at each report, and held the rest back for a second each time.
constexpr int fewestFramesToJudgeAge = 4;
constexpr double highRiseMS = 20;
constexpr double leastHighRTTMS = 30;
constexpr double assumedRTTMS = 20;
constexpr Seconds pathPressureHold = 1s;
constexpr Seconds healthBeforeLessParity = 10s;
constexpr int healthyFECPercentage = 10;

constexpr double ceilingHeadroom = 1.05;
constexpr double ceilingMbpsPerSecond = 0.25;
constexpr double ceilingGrowthPerSecond = 0.05;
constexpr Seconds longestEstimateInterval = 500ms;
constexpr Seconds deliveryPressureHold = 600ms;

constexpr Seconds longestFrameSend = 200ms;
constexpr Seconds burstLength = 2ms;
constexpr int largestBurst = 32;

double peakMbps(std::int64_t bitrate) {
    return std::max(std::ceil(peakHeadroom * (static_cast<double>(bitrate) / 1e6)), lowestPeakMbps);
}

}  // namespace

VideoNetworkController::VideoNetworkController(int maximumMbps, std::int64_t bitrate, int fecPercentage)
    : maximumMbps_(std::min<double>(peakMbps(bitrate), maximumMbps)), fecPercentage_(fecPercentage) {
    setMediaBitrate(bitrate);
}

void VideoNetworkController::setMediaBitrate(std::int64_t bitrate) {
    nominalMbps_ = clampBitrate(bitrate) / 1e6;
    sustainedMbps_ = std::min(std::max(sustainedHeadroom * nominalMbps_, lowestMbps), maximumMbps_);
    rateMbps_ = std::min(rateMbps_, sustainedMbps_);
}

void VideoNetworkController::feedback(const VideoControl::Feedback& feedback, Uptime now) {
    if (!isFinite(now) || !std::isfinite(feedback.rttMS) || !std::isfinite(feedback.completeAgeMS)) return;
    if (now - lastFeedback_ < minimumFeedbackInterval) return;
    lastFeedback_ = now;

    const bool moving = feedback.frames > 0;
    const bool late = feedback.frames >= fewestFramesToJudgeAge && feedback.completeAgeMS > lateAgeMS;
    const bool troubled = feedback.losses > 0 || late;
    baselineRTT_.observe(feedback.rttMS, now, moving && !troubled);
    const bool high = baselineRTT_.exceedsMinimumBy(highRiseMS) && baselineRTT_.filtered() > leastHighRTTMS;

    if (troubled || high) {
        backOff(now, troubled);
    } else if (moving) {
        feedback.recovered > 0 ? repairRequested() : advance(now);
    }
}

void VideoNetworkController::backOff(Uptime now, bool troubled) {
    recentPathPressureUntil_ = now + pathPressureHold;
    if (troubled) troubledUntil_ = recentPathPressureUntil_;
    repairRequested();
    const double floor = std::max(nominalMbps_ * wireOverhead * floorHeadroom, lowestMbps);
    rateMbps_ = std::min(std::max(floor, backOffFactor * rateMbps_), sustainedMbps_);
}

void VideoNetworkController::advance(Uptime now) {
    healthySince_ = healthySince_.value_or(now);
    if (now - *healthySince_ >= healthBeforeLessParity) fecPercentage_ = std::min(fecPercentage_, healthyFECPercentage);
    rateMbps_ = std::min({growthFactor * rateMbps_, highestGrownMbps, sustainedMbps_});
}

void VideoNetworkController::repairRequested() {
    healthySince_.reset();
    fecPercentage_ = std::max(fecPercentage_, guardedFECPercentage);
}

void VideoNetworkController::delivery(const VideoDeliveryEstimate& estimate, Uptime now) {
    if (!isFinite(now) || !isPositiveFinite(estimate.mbps)) return;
    const double elapsed = std::clamp(now - lastDelivery_, Seconds{}, longestEstimateInterval).count();
    lastDelivery_ = now;

    // A slow window alone may be a busy client. It takes two, and feedback that agrees; between them only a window
    // that kept up with a faster send breaks the run, since one that spans the pauses between small frames says
    // nothing of the path. At 3 Mbit/s such pauses came between every two slow windows for 7 s.
    const bool pressured = estimate.congested && now < recentPathPressureUntil_;
    const bool confirmed = pressured && pressuredMbps_;
    if (estimate.congested) {
        seenMbps_ = estimate.mbps;
        seenMeasured_ = estimate.measuredPath;
    } else if (seenMbps_ && showsRoomAbove(estimate, *seenMbps_)) {
        seenMbps_.reset();
    }
    if (pressured) {
        pressuredMbps_ = estimate.mbps;
    } else if (pressuredMbps_ && showsRoomAbove(estimate, *pressuredMbps_)) {
        pressuredMbps_.reset();
    }
    if (confirmed) {
        const double carried = std::max(ceilingHeadroom * estimate.mbps, lowestMbps);
        deliveryCeiling_ = std::min(carried, deliveryCeiling_.value_or(maximumMbps_));
        deliveryPressureUntil_ = now + deliveryPressureHold;
    } else if (!pressured && deliveryCeiling_ && showsRoomAbove(estimate, *deliveryCeiling_ / ceilingHeadroom)) {
        const double relaxed =
            ceilingMbpsPerSecond * elapsed + (1 + ceilingGrowthPerSecond * elapsed) * *deliveryCeiling_;
        deliveryCeiling_ = std::min(relaxed, maximumMbps_);
    }
}

// Only a window sent at least this fast that came as fast as it went: one that came slower measured the path itself.
// A ceiling that grew on every window that was not congested, slower ones included, rose by 2 Mbit/s in 7 s on a
// link of 3 while every window delivered 3.
bool VideoNetworkController::showsRoomAbove(const VideoDeliveryEstimate& estimate, double mbps) {
    return estimate.mbps >= mbps && estimate.receiveSpan <= estimate.sendSpan;
}

Uptime VideoNetworkController::ceilingBelowMediaUntil() const {
    const bool below = deliveryCeiling_ && *deliveryCeiling_ < nominalMbps_ * wireOverhead;
    return below ? lastDelivery_ + feedbackGap : never;
}

std::optional<int> VideoNetworkController::carriedBitrate() const {
    const double carried = carriedMbps() / wireOverhead;
    if (carried >= nominalMbps_) return std::nullopt;
    return clampBitrate(static_cast<std::int64_t>(carried * 1e6));
}

// A large frame is sent faster, so that it does not hold up those behind it, but never faster than the path was
// last seen to carry: at 3 Mbit/s, keyframes of 200–300 KB sent at 30 Mbit/s after the first slow window lost most
// of their packets to the link's queue, and the client asked for the next.
double VideoNetworkController::rateForFrame(std::size_t bytes) const {
    const double needed = megabits(bytes) * wireOverhead / longestFrameSend.count();
    return std::min(std::max(rateMbps_, needed), carriedMbps());
}

double VideoNetworkController::carriedMbps() const {
    const double seen = seenMbps_ ? std::max(ceilingHeadroom * *seenMbps_, lowestMbps) : maximumMbps_;
    return std::min(deliveryCeiling_.value_or(maximumMbps_), seen);
}

int VideoNetworkController::burstPackets(int maximum, double rateMbps) {
    const double packets = std::ceil(rateMbps * burstLength.count() / megabits(videoDatagramBytes));
    return std::min(static_cast<int>(std::clamp<double>(packets, 1, largestBurst)), maximum);
}

double VideoNetworkController::rttMS() const {
    return baselineRTT_.filtered() > 0 ? baselineRTT_.filtered() : assumedRTTMS;
}

// Long enough for the client to miss a packet and ask for it twice.
Seconds VideoNetworkController::cacheLifetime() const {
    return std::clamp<Seconds>(Seconds{2 * baselineRTT_.filtered() / 1000} + 200ms, 500ms, 1s);
}

}  // namespace wendrel::transport
