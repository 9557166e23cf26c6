// Whether the link has room to spare for frames that only refine a picture which the client already has. Such a frame
// loses nothing by waiting, while one that fills the link makes the loss that then costs a keyframe, so every sign of
// trouble shuts the room: repairs owed, a path that lost or queued lately, a ceiling on delivery below the media's
// wire rate, and a keyframe on its way.
#pragma once

#include <optional>

#include "transport/rate/units.h"

namespace wendrel::transport {

struct VideoLinkRoom {
    // A client asks again for what is still missing once a round trip and a little quiet have passed since it asked,
    // so repairs stay owed for two round trips after a request, and this long besides.
    static constexpr Seconds repairAnswerMargin = 50ms;

    struct Conditions {
        bool repairsQueued = false;
        Uptime lastRepairRequest = never;
        double rttMS = 0;
        // Queued, in flight, or wanted by a queue that dropped frames.
        bool keyframeUnderWay = false;
        // A keyframe that has been sent counts as on its way until the client's feedback confirms it, or until it has
        // had the time to ask for what it missed of it.
        Uptime keyframeUnconfirmedUntil = never;
        // Of loss, late frames, a risen round trip, or congested delivery.
        Uptime pressureEnds = never;
        Uptime ceilingBelowMediaUntil = never;
        bool standingDelay = false;
    };

    bool room = true;
    // When the room is shut only by holds that end by themselves, the moment the last of them ends.
    std::optional<Uptime> recheckAt{};

    static VideoLinkRoom at(const Conditions& conditions, Uptime now);
    bool operator==(const VideoLinkRoom&) const = default;
};

}  // namespace wendrel::transport
