// A new user's first minute over a weak link, through the real host and the client that the protocol describes: a
// session at 20 Mbit/s, a few key presses, and then a full page of text beside a caret that blinks every 0.6 s.
// Every picture that the client decodes is judged against the screen, so that a picture that came right and then
// went wrong again is seen however briefly it stayed. Only the channels' datagrams take the weak link, each channel
// a link of its own: the control connection, which carries the client's requests for a resync, goes straight.
#pragma once

#include "support/painter/painter.h"
#include "support/session/session_client.h"

namespace wendrel::test {

struct WeakLink {
    double capacityMbps = 0;
    double loss = 0;  // towards the client only
    std::uint32_t seed = 1;
    Seconds blinking = 20s;  // from when the page appears
    // For a link that worsens and recovers: it is good until the page is about to appear, and from this long after.
    std::optional<Seconds> recoversAfter{};
};

// As a user would put it: the page can be read, and then it is as sharp as the link allows.
inline constexpr double shownMean = 4;
inline constexpr double rightMean = 1;

// Times are from when the page appeared, to when the picture had arrived whole.
struct LinkTrial {
    std::optional<Seconds> shown;  // the first picture within `shownMean` of the screen
    std::optional<Seconds> right;  // the first within `rightMean` of it, away from the caret
    // Of the pictures after the first that was right: the furthest from the screen. 0 when none was right.
    double worstAfterRight = 0;
    double meanAtEnd = std::numeric_limits<double>::infinity();
    int keyframes = 0;  // in the session, its first included
    int givenUp = 0;
    // Of those, before the page appeared: while the first picture and the key presses came.
    int keyframesBefore = 0, givenUpBefore = 0;
    int overflowed = 0;  // video packets dropped from the link's full queue
    // From the page on, on the video channel: what the host gave the link, and what the link carried.
    double sentMbps = 0, carriedMbps = 0;
    // What the frames that reached the client carried in the second half of the blinking, when only the caret is
    // left to change.
    double blinkingKbps = 0;
};

// The host is running and knows the device. Paints over the whole main display.
LinkTrial tryWeakLink(EventLoop& loop, const identity::DeviceCredential& device, Painter& painter,
                      const WeakLink& link);

}  // namespace wendrel::test
