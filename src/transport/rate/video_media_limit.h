// The frame rate and bitrate that the link allows, as the video sender hands them to capture.
#pragma once

#include "transport/rate/units.h"

namespace wendrel::transport {

struct VideoMediaLimit {
    int frameRate = 0;
    int bitrate = 0;

    // The encoder believes that it gets `configuredFPS` frames a second. When it gets fewer, its bitrate is scaled
    // up so that the frames which it does get add up to this limit.
    constexpr int encoderBitrate(int configuredFPS, std::int64_t maximum) const {
        const std::int64_t ceiling = clampBitrate(maximum);
        const std::int64_t allowed = std::clamp<std::int64_t>(bitrate, minimumBitrate, ceiling);
        const int believedFPS = clampFrameRate(configuredFPS);
        return static_cast<int>(std::min(allowed * believedFPS / std::clamp(frameRate, 1, believedFPS), ceiling));
    }

    bool operator==(const VideoMediaLimit&) const = default;
};

}  // namespace wendrel::transport
