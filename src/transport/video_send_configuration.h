// The fixed tuning of one video sender. No value comes from outside, so one out of range is a mistake in the program.
#pragma once

namespace wendrel::transport {

struct VideoSendConfiguration {
    int fecPercentage = 20;  // for a client that sends no feedback, and at least for keyframes
    int pacingMbps = 800;    // the rate for such a client, and the ceiling for any other
    int burstPackets = 58;
    int maximumQueueAgeMS = 0;  // 0: frames never expire
    int maximumPendingFrames = 120;

    // What sessions use.
    static constexpr VideoSendConfiguration current() { return {.maximumQueueAgeMS = 100, .maximumPendingFrames = 8}; }

    constexpr bool valid() const {
        const auto within = [](int value, int lowest, int highest) { return value >= lowest && value <= highest; };
        return within(fecPercentage, 0, 100) && within(pacingMbps, 20, 800) && within(burstPackets, 1, 58) &&
               within(maximumQueueAgeMS, 0, 500) && within(maximumPendingFrames, 2, 120);
    }

    bool operator==(const VideoSendConfiguration&) const = default;
};

static_assert(VideoSendConfiguration::current().valid());

}  // namespace wendrel::transport
