#pragma once

#include "base/event_loop.h"

namespace wendrel::test {

// A queue whose clock moves only when the test says so. Posted work and descriptors are real, and run when the
// test turns it: with `settle`, `advance`, or `runUntil` and `await` of waiting.h.
class ManualQueue final : public EventLoop {
public:
    static constexpr Uptime start{1000s};
    static constexpr Date startDate{1'800'000'000s};

    Uptime now() const override { return now_; }
    Date date() const override { return startDate + (now() - start); }

    // Moves the clock, stopping at each timer on the way.
    void advance(Seconds duration);
    // Moves the clock and runs nothing, as slow work would.
    void skip(Seconds duration) { now_ = now() + duration; }
    // When the earliest timer is due, if any is set.
    std::optional<Uptime> nextTimer() const { return nextDeadline(); }

private:
    void wakeAt(Uptime) override {}

    std::atomic<Uptime> now_{start};
};

}  // namespace wendrel::test
