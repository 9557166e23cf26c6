// What the rate rules have in common. Rates are megabits per second as doubles; bitrates are bits per second.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/clock.h"

namespace wendrel::transport {

inline constexpr double infinity = std::numeric_limits<double>::infinity();

inline constexpr int minimumBitrate = 100'000;
inline constexpr int maximumBitrate = 200'000'000;
inline constexpr int maximumFrameRate = 240;
// No rule slows a stream below this, unless it was set up slower.
inline constexpr int lowestUsableFrameRate = 12;

// After a longer silence from the client, what was observed before says nothing about the path now.
inline constexpr Seconds feedbackGap = 1s;
// Feedback that follows the previous one sooner than this is not acted on.
inline constexpr Seconds minimumFeedbackInterval = 150ms;

constexpr int clampBitrate(std::int64_t bitrate) {
    return static_cast<int>(std::clamp<std::int64_t>(bitrate, minimumBitrate, maximumBitrate));
}
constexpr int clampFrameRate(std::int64_t frameRate) {
    return static_cast<int>(std::clamp<std::int64_t>(frameRate, 1, maximumFrameRate));
}

template <class Count>
constexpr double megabits(Count bytes) {
    return static_cast<double>(bytes) * 8 / 1e6;
}

inline bool isFinite(Uptime time) {
    return std::isfinite(seconds(time));
}
inline bool isPositiveFinite(double value) {
    return std::isfinite(value) && value > 0;
}

// Whether a series whose previous sample came at `last` has broken off by `now`.
inline bool interrupted(Uptime last, Uptime now, Seconds gap = feedbackGap) {
    return now < last || now - last > gap;
}

}  // namespace wendrel::transport
