// What the client's feedback says about the path over time: its round trip, a queue that stays full on it, and the
// share of frames that get through.
#pragma once

#include <deque>
#include <optional>

#include "transport/rate/units.h"

namespace wendrel::transport {

// The round trip now, and that of the empty path, in milliseconds. The minimum falls at once but rises only after
// two windows of clean delivery agree, because a longer round trip is far more often a queue than a new route.
class VideoRTTBaseline {
public:
    void observe(double rttMS, Uptime now, bool cleanDelivery);
    void pause() { candidate_.reset(); }

    double minimum() const { return minimum_; }
    double filtered() const { return filtered_; }  // 0 before the first sample
    bool exceedsMinimumBy(double marginMS) const { return filtered_ > minimum_ + marginMS; }

private:
    struct Candidate {
        Uptime since;
        double minimum = infinity;
        std::optional<double> previousMinimum{};
    };

    void considerHigherMinimum(Uptime now);

    double minimum_ = infinity;
    double filtered_ = 0;
    Uptime lastObservation_ = never;
    std::optional<Candidate> candidate_;
};

// Notices when even the best round trips of two windows in a row lie far above the baseline. A delay that two cuts
// did not shorten is somebody else's queue, and stops counting.
class VideoStandingDelay {
public:
    void observe(double rttMS, double baselineMS, bool active, Uptime now);
    void didReduce();
    void pause();

    bool pressured() const { return pressured_; }

private:
    void trackQuiet(bool quiet, Uptime now);

    std::optional<Uptime> since_;
    Uptime last_ = never;
    std::optional<Uptime> quietSince_;
    double low_ = infinity;
    double previous_ = infinity;
    double probedLow_ = -infinity;
    int probes_ = 0;
    bool pressured_ = false;
};

// The share of the last four seconds' frames that the client completed.
class VideoDeliveryProgress {
public:
    void observe(int sent, int received, Uptime now);
    double ratio() const;
    void reset();

private:
    struct Point {
        Uptime time;
        std::int64_t sent = 0;
        std::int64_t received = 0;
    };

    std::deque<Point> points_;
    std::int64_t sent_ = 0;
    std::int64_t received_ = 0;
    Uptime last_ = never;
};

}  // namespace wendrel::transport
