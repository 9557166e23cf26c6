/*
 * Weighs a keyframe's cost against its use, by two separate rules. The refresh learns the size and
 * time of keyframes through sent, and poll grants one after a healthy spell once due finds it
 * affordable. The gate judges a client's own requests by its last grant and the last completed
 * keyframe.
 */
#include "transport/rate/keyframe_policy.h"

namespace wendrel::transport {
namespace {

constexpr double healthyRTTMS = 250;
constexpr double healthyQueueMS = 20;
constexpr double healthyAgeMS = 150;
constexpr Seconds idleAfter = 1s;
constexpr double keyframeShareOfBits = 0.01;

constexpr Seconds shortestHold = 50ms;
constexpr Seconds longestHold = 250ms;
constexpr Seconds grantSpacing = 500ms;

bool within(double value, double maximum) {
    // NaN fails both comparisons, so an unusable measurement counts as unhealthy.
    return value >= 0 && value <= maximum;
}

}  // namespace

void VideoReferenceRefresh::sent(bool keyframe, std::size_t encodedBytes, std::size_t wireBytes, Uptime now) {
    if (!isFinite(now)) return;
    lastSent_ = now;
    if (!keyframe || encodedBytes == 0 || wireBytes == 0) return;
    lastKeyframe_ = now;
    encodedKeyframeBytes_ = encodedBytes;
    wireKeyframeBytes_ = wireBytes;
    healthySince_.reset();
    lastRequest_ = never;
}

bool VideoReferenceRefresh::poll(const VideoControl::Feedback& feedback, const Conditions& conditions, Uptime now) {
    if (!isFinite(now)) return false;
    if (interrupted(lastFeedback_, now)) invalidate();
    lastFeedback_ = now;
    if (!healthy(feedback, conditions, now)) {
        invalidate();
        return false;
    }
    healthySince_ = healthySince_.value_or(now);
    if (now - *healthySince_ < healthyInterval || !due(conditions, now)) return false;

    lastRequest_ = now;
    // Health has to last another five seconds before the next grant, even if this request never
    // yields a keyframe.
    invalidate();
    return true;
}

bool VideoReferenceRefresh::healthy(const VideoControl::Feedback& feedback, const Conditions& conditions,
                                    Uptime now) const {
    if (!lastKeyframe_ || *lastKeyframe_ > now || lastSent_ > now) return false;
    if (conditions.congested || conditions.pendingFrames >= 2 || !within(conditions.queueMS, healthyQueueMS))
        return false;
    if (feedback.losses > 0 || feedback.recovered > 0 || !within(feedback.rttMS, healthyRTTMS)) return false;
    const bool flowing = feedback.frames > 0 && within(feedback.completeAgeMS, healthyAgeMS);
    // On a still screen no frames complete, so without this case it could not count as healthy.
    const bool idle = conditions.pendingFrames == 0 && now - lastSent_ >= idleAfter;
    return flowing || idle;
}

bool VideoReferenceRefresh::due(const Conditions& conditions, Uptime now) const {
    if (conditions.bitrate <= 0 || !isPositiveFinite(conditions.rateMbps)) return false;
    const double cost = megabits(wireKeyframeBytes_);
    // A keyframe of 250,000 bytes is 2 megabits, which one per cent of 1 Mbit/s pays for in 200 s.
    // At 10 Mbit/s that takes 20 s, and the minimum of 120 s applies.
    const Seconds interval =
        std::max(Seconds{cost * 1e6 / (conditions.bitrate * keyframeShareOfBits)}, minimumInterval);
    const Seconds age = now - *lastKeyframe_;
    if (age < interval || now - lastRequest_ < minimumInterval) return false;

    // The longer it is overdue, the longer it may hold up the stream.
    const Seconds allowance = std::min(initialBurstSeconds * (age / interval), maximumBurstSeconds);
    // Sent at 5 Mbit/s, those 2 megabits take 400 ms: too long for the 250 ms allowed at an age of
    // 200 s, but acceptable from about 320 s.
    if (Seconds{cost / conditions.rateMbps} > allowance) return false;

    const bool typing = now - conditions.lastInputAt.value_or(never) < inputQuietInterval;
    return !typing || age >= interval + maximumInputDeferral;
}

bool VideoKeyframeRecoveryGate::request(Uptime now, double rttMS, bool keyframePending,
                                        std::optional<std::uint32_t> delivered) {
    if (!isFinite(now) || keyframePending) return false;

    // Within a round trip of a keyframe, the request probably crossed it on the way.
    const Seconds hold =
        std::isfinite(rttMS) ? std::clamp(Seconds{rttMS / 1000}, shortestHold, longestHold) : shortestHold;
    // A client that has the keyframe and still asks is in new trouble, so the hold does not apply.
    // Sequence 0 means that no completed keyframe is known.
    const bool clientHasIt = completedSequence_ != 0 && delivered.value_or(0) >= completedSequence_;
    if (now - completedAt_ < hold && !clientHasIt) return false;
    if (now - requestedAt_ < grantSpacing) return false;
    requestedAt_ = now;
    return true;
}

void VideoKeyframeRecoveryGate::completed(Uptime now, bool succeeded, std::uint32_t sequence) {
    // After a failure neither the spacing nor the hold delays the next request; after a success
    // the hold still does.
    requestedAt_ = never;
    completedAt_ = succeeded && isFinite(now) ? now : never;
    completedSequence_ = succeeded ? sequence : 0;
}

}  // namespace wendrel::transport
