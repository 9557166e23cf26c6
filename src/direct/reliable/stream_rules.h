// How fast a reliable stream sends and when it sends again. The client follows the same rules.
#pragma once

#include <cstdint>
#include <optional>

#include "direct/reliable/segment.h"

namespace wendrel::direct {

namespace StreamLimits {
inline constexpr std::uint32_t unit = 1'100;
inline constexpr std::uint32_t segmentSize = unit - SegmentHeader::headerBytes;
// The most that one send takes, and so the most that a reader needs to have room for.
inline constexpr std::size_t largestMessage = 65'536;
// In segments, for sending and for receiving.
inline constexpr std::uint32_t window = 128;
inline constexpr std::uint32_t flushIntervalMilliseconds = 10;
// A segment is resent early once this many later ones were acknowledged, unless it was sent more than five times.
inline constexpr std::uint32_t fastResendThreshold = 2;
inline constexpr std::uint32_t fastResendLimit = 5;
}  // namespace StreamLimits

// In milliseconds. The peer echoes our timestamps and may echo anything, hence the wide numbers.
class RoundTripEstimate {
public:
    static constexpr std::int64_t minimumTimeout = 30, initialTimeout = 200, maximumTimeout = 60'000;

    void add(std::int64_t sample);
    std::uint32_t timeout() const;

private:
    std::optional<std::int64_t> smoothed_;
    std::int64_t variation_ = 0;
};

// Slow start, then additive increase; in segments. It starts shut, and the first flush opens it.
class CongestionWindow {
public:
    std::uint32_t size() const { return size_; }

    // The oldest unacknowledged segment has changed.
    void grow(std::uint32_t peerWindow);
    void afterFlush(bool fastResent, bool timedOut, std::uint32_t inFlight);

private:
    static constexpr std::uint32_t minimumThreshold = 2;

    void resize(std::uint32_t size);

    std::uint32_t size_ = 0;
    std::uint32_t threshold_ = minimumThreshold;
    // The size in bytes, which grows by fractions of a segment.
    std::uint32_t increment_ = 0;
};

// Asks a peer whose window is shut whether it has opened, in case that news was lost.
class WindowProbe {
public:
    static constexpr std::uint32_t firstProbeWait = 5'000, longestProbeWait = 120'000;

    bool isDue(std::uint32_t peerWindow, std::uint32_t now);

private:
    std::uint32_t wait_ = 0;
    std::uint32_t askAt_ = 0;
};

}  // namespace wendrel::direct
