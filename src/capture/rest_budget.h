// What the frames of a still screen may spend, so that a rest keeps to the link: what its bitrate leaves after every
// frame that it carried, a quarter second of it at most at once, and for keyframes among them a quarter of the
// bitrate. What a frame overspends is owed until the budget has refilled, and the rest waits for that.
#pragma once

#include <algorithm>

#include "base/clock.h"
#include "capture/capture_video_encoder.h"

namespace wendrel::capture {

class RestBudget {
public:
    static constexpr Seconds burst = 250ms;
    static constexpr double keyframeShare = 0.25;
    // A rest goes on once this share of a burst has come back, so that its next frame can code something.
    static constexpr double leastShare = 1.0 / 16;
    // What a rest may spend of the media bitrate once the link has shown its limit, so that the transport holds the
    // media below what the session asked for. Frames of the rest of 3–12 KB, the most common at 1 to 3 Mbit/s, take
    // 1.32–1.40 bytes on the wire for each byte coded, at the parity of a path that has lately lost something (1.26
    // from 25 KB up), and sound takes about a tenth of 1 Mbit/s. At 1 Mbit/s through a link with 1.08 Mbit/s to spare
    // beside the sound, a rest at eight tenths made its own loss and, waiting for it to pass, got 280 kbit/s through;
    // at this share 556, and at the whole bitrate 275.
    static constexpr double mediaShare = 0.7;
    // While the media has all that the session asked for, no sign of the link has found it short of that, and a rest
    // has the whole of it. On a steady link of 1 Mbit/s that the host knew, a rest held to the share waited 2–4 s for
    // what the change's own frame had spent: a page was 1.38–1.49 off 4 s after it came, where it was 0.35 off with the
    // whole bitrate, and noise had no frame of the rest at all in that time.
    static int bitrateFor(int mediaBitrate, int askedBitrate) {
        const int media = std::max(mediaBitrate, 0);
        return media >= askedBitrate ? media : static_cast<int>(mediaShare * media);
    }

    // Full at first.
    RestBudget(int bitsPerSecond, Uptime now);

    void configure(int bitsPerSecond, Uptime now);
    // What the next frame of a rest may spend, once it may go.
    RestAllowance allowance(Uptime now);
    // How long the next frame of a rest, which needs `bytes`, must wait for the budget, or 0.
    Seconds wait(std::size_t bytes, Uptime now);
    // Any frame that the link carried, and whether it was a keyframe of a rest.
    void spend(std::size_t bytes, bool refresh, Uptime now);

private:
    double capacity() const { return bytesPerSecond_ * burst.count(); }
    void refill(Uptime now);

    double bytesPerSecond_;
    double bytes_;
    double keyframeBytes_;
    Uptime filled_;
};

}  // namespace wendrel::capture
