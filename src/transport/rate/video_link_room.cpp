/*
 * Shuts the room while any sign of trouble lasts, and names a time to ask again only when time
 * alone will open it.
 */
#include "transport/rate/video_link_room.h"

#include <algorithm>

namespace wendrel::transport {

VideoLinkRoom VideoLinkRoom::at(const Conditions& conditions, Uptime now) {
    const Seconds roundTrip{std::isfinite(conditions.rttMS) ? std::max(conditions.rttMS, 0.0) / 1000 : 0};
    // At a round trip of 40 ms, repairs stay owed for 130 ms after the last request.
    const Uptime repairsOwedUntil = conditions.lastRepairRequest + 2 * roundTrip + repairAnswerMargin;
    const Uptime holdEnds = std::max({repairsOwedUntil, conditions.pressureEnds, conditions.keyframeUnconfirmedUntil,
                                      conditions.ceilingBelowMediaUntil});
    if (conditions.repairsQueued || conditions.keyframeUnderWay || conditions.standingDelay) return {.room = false};
    if (now < holdEnds) return {.room = false, .recheckAt = holdEnds};
    return {};
}

}  // namespace wendrel::transport
