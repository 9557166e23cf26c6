// When a keyframe is worth its cost: now and then on a healthy link, and once for each time that the client is stuck.
#pragma once

#include <optional>

#include "transport/rate/units.h"
#include "transport/video_control.h"

namespace wendrel::transport {

// Asks for a fresh reference picture at a moment when nobody will notice the burst.
class VideoReferenceRefresh {
public:
    static constexpr Seconds minimumInterval = 120s;
    static constexpr Seconds healthyInterval = 5s;
    static constexpr Seconds inputQuietInterval = 1s;
    static constexpr Seconds maximumInputDeferral = 60s;
    static constexpr Seconds initialBurstSeconds = 250ms;
    static constexpr Seconds maximumBurstSeconds = 750ms;

    struct Conditions {
        int pendingFrames = 0;
        double queueMS = 0;
        bool congested = false;
        double rateMbps = 0;  // at which a keyframe like the last would be sent
        int bitrate = 0;
        std::optional<Uptime> lastInputAt{};
    };

    // A frame went out whole.
    void sent(bool keyframe, std::size_t encodedBytes, std::size_t wireBytes, Uptime now);
    void invalidate() { healthySince_.reset(); }
    // True when a keyframe should be requested now.
    bool poll(const VideoControl::Feedback& feedback, const Conditions& conditions, Uptime now);

    std::size_t encodedKeyframeBytes() const { return encodedKeyframeBytes_; }

private:
    bool healthy(const VideoControl::Feedback& feedback, const Conditions& conditions, Uptime now) const;
    bool due(const Conditions& conditions, Uptime now) const;

    std::optional<Uptime> lastKeyframe_;
    Uptime lastSent_ = never;
    Uptime lastFeedback_ = never;
    std::optional<Uptime> healthySince_;
    Uptime lastRequest_ = never;
    std::size_t encodedKeyframeBytes_ = 0;
    std::size_t wireKeyframeBytes_ = 0;
};

// A client keeps asking until its keyframe arrives. This refuses the requests that the keyframe under way will answer.
class VideoKeyframeRecoveryGate {
public:
    // `delivered` is the last frame that the client has.
    bool request(Uptime now, double rttMS, bool keyframePending, std::optional<std::uint32_t> delivered);
    void completed(Uptime now, bool succeeded, std::uint32_t sequence);

private:
    Uptime requestedAt_ = never;
    Uptime completedAt_ = never;
    std::uint32_t completedSequence_ = 0;
};

}  // namespace wendrel::transport
