#include "support/manual_queue.h"

#include <algorithm>

namespace wendrel::test {

void ManualQueue::advance(Seconds duration) {
    // Ten steps of 0.1 s must reach a timer at 1 s, whichever way the sums were rounded.
    constexpr Seconds rounding = 1ns;
    const Uptime target = now() + duration;
    settle();
    for (auto deadline = nextDeadline(); deadline && *deadline <= target + rounding; deadline = nextDeadline()) {
        now_ = std::max(now(), *deadline);
        settle();
    }
    now_ = std::max(now(), target);
}

}  // namespace wendrel::test
