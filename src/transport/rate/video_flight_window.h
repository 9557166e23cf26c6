// How much may be on the path beyond what the client has reported, as a congestion window does it. Until a window of
// arrivals has measured the path, the pace alone would put a whole page on it at once: at 3 Mbit/s, 500 KB went in
// 0.3 s into a queue of 94 KB before the first report came back. The window opens by what a report says arrived
// without queueing, when its newest arrival did not queue either, and only while the window is in use, so that quiet
// seconds of small frames do not open it for the next burst; and at least to what the path carried while the sender was
// busy, over the time that a datagram goes unreported, so that past the first report a fast path is paced as before.
#pragma once

#include <algorithm>
#include <deque>

#include "transport/rate/units.h"
#include "transport/video_control.h"

namespace wendrel::transport {

class VideoFlightWindow {
public:
    // Within what a 250 ms queue holds at 1 Mbit/s, 31 KB, which 56 KB overflowed by 55 datagrams and a frame given up.
    // The client reports every 50 ms, so on a fast path a first frame larger than this waits for that report: at
    // 60 Mbit/s, 50 KB took 51 ms where the pace alone takes 7, and 490 KB took 126 ms where 56 KB let it go in 121.
    static constexpr std::size_t initialBytes = 28 * 1024;
    static constexpr std::size_t largestBytes = 8 * 1024 * 1024;
    // Arrivals that came later than the quickest by more than this queued on the way.
    static constexpr Seconds queueingAllowance = 20ms;
    // Datagrams sent closer together than this went while the sender was busy: one burst of the pace's to the next is
    // 2.1 ms at 60 Mbit/s. Their arrivals' spacing is the path's rate, where the sender's pauses would dilute it.
    static constexpr Seconds busySendGap = 5ms;
    // Arrivals spread over less than this tell the rate of the client's clock rather than of the path.
    static constexpr Seconds shortestTrain = 2ms;
    // A datagram not reported by then is taken as lost, so that a lost tail cannot shut the window for good.
    static constexpr Seconds presumedLostAfter = 500ms;

    void sent(std::uint64_t sequence, std::size_t bytes, Uptime now);
    void reported(const VideoPacketFeedback& feedback, Uptime now);
    // A window of arrivals that came markedly slower than they were sent, at `mbps`: the window comes down to what
    // that rate carries while a datagram goes unreported, but never below where it began.
    void congested(double mbps);

    std::size_t inFlight(Uptime now) const;
    std::size_t bytes() const { return windowBytes_; }
    bool admits(Uptime now) const { return inFlight(now) < windowBytes_; }
    // What may still go before a report makes room.
    std::size_t room(Uptime now) const { return windowBytes_ - std::min(inFlight(now), windowBytes_); }
    // When the oldest datagram in flight stops counting, for a sender that the window holds.
    Uptime nextRelease(Uptime now) const;

    // The shortest time from a datagram's leaving to a report of it, which is at least the path's round trip and, on
    // a path kept busy, hardly more.
    std::optional<Seconds> quickestRoundTrip() const { return quickestRoundTrip_; }

    void held(Seconds duration) { held_ += duration; }
    // Whether, since it was last asked, the window held the sender back for at least half of `span` while the path
    // queued what it had: then what arrived meanwhile is what the path carries, and not what the sender chose.
    bool pathSetThePace(Seconds span);
    // Whether the newest arrival reported had queued on the way.
    bool queueing() const { return queueing_; }

private:
    struct Sent {
        std::uint64_t sequence;
        Uptime time;
        std::size_t bytes;
    };

    void dropOldest();

    std::deque<Sent> flight_;  // in the order sent
    std::size_t flownBytes_ = 0;
    std::size_t windowBytes_ = initialBytes;
    std::optional<std::int64_t> quickestUS_;  // the client's arrival less our departure, each on its own clock
    bool queueing_ = false;                   // the newest arrival reported had queued
    Seconds held_{};
    std::optional<Seconds> quickestRoundTrip_;
    Seconds reportDelay_{};  // from the oldest datagram of the latest report being sent to that report
};

}  // namespace wendrel::transport
