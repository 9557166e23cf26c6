// The small clocks of the video sender: when the next burst may go, when a refused datagram is tried again, how much
// of a delay was chosen, and how early capture may start on the next frame.
#pragma once

#include <optional>

#include "transport/rate/units.h"

namespace wendrel::transport {

// A sender that wakes slightly late keeps its schedule; one that was idle earns no credit.
class VideoBytePacer {
public:
    void charge(std::size_t bytes, double rateMbps, Uptime now);
    Seconds wait(Uptime now) const { return std::max(deadline_ - now, Seconds{}); }

private:
    Uptime deadline_ = never;
};

// For one datagram that the socket had no room for.
class VideoPacketRetry {
public:
    // How long to wait before the next try, or nothing when the datagram is to be given up.
    std::optional<Seconds> delay(Uptime now);
    bool retrying() const { return attempts_ > 0; }

private:
    std::optional<Uptime> firstFailure_;
    std::size_t attempts_ = 0;
};

// Adds up the time spent waiting for the pacer, which must not be mistaken for overload.
class VideoIntentionalWaitClock {
public:
    void begin(Uptime at) { started_ = started_.value_or(at); }
    void end(Uptime at);
    Seconds value(Uptime at) const;

    // The age of a queued frame without the waits, from this clock's value then and now.
    static double unpacedMS(Uptime enqueued, Uptime now, Seconds atEnqueue, Seconds current);

private:
    Seconds accumulated_{};
    std::optional<Uptime> started_;
};

// Encoding the next frame may overlap the tail of the frame in flight, by as much as encoding takes.
class VideoCaptureOverlap {
public:
    VideoCaptureOverlap(int frameRate, int maximumQueueAgeMS);

    // Whether an encoder's figure says something about the frames to come.
    static bool typical(std::optional<double> encodingMS, bool keyframe);

    void encoded(std::optional<double> encodingMS, bool keyframe);
    double limitMS() const;

private:
    double intervalMS_;
    double maximumMS_;
    double estimateMS_ = 0;
};

}  // namespace wendrel::transport
