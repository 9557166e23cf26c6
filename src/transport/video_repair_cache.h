// Keeps recent frames for resending, and meters the repairs: beyond a starting credit they never amount to more than
// a fifth of the video sent, however many the client asks for.
#pragma once

#include <deque>
#include <set>

#include "base/clock.h"
#include "transport/video_control.h"
#include "transport/wendrel_video_packets.h"

namespace wendrel::transport {

class VideoRepairCache {
public:
    static constexpr std::size_t maximumFrames = 64;
    static constexpr std::size_t maximumBytes = 8'000'000;
    static constexpr double initialCreditBytes = 131'072;

    // A frame is kept until `lifetime` after the frame that followed it was sent, and the newest while none has.
    void insert(std::uint32_t sequence, VideoPacketsPtr packets, Uptime now, Seconds lifetime);
    // Null for a frame that is not kept.
    VideoPacketsPtr packets(std::uint32_t sequence, Uptime now, Seconds lifetime);

    void acceptedOriginalBytes(std::size_t bytes);
    bool spend(std::size_t bytes);
    // The credit goes too.
    void clear();

private:
    struct Entry {
        std::uint32_t sequence;
        VideoPacketsPtr packets;
        Uptime time;
    };

    void prune(Uptime now, Seconds lifetime);
    void dropOldest();

    std::deque<Entry> entries_;
    std::size_t bytes_ = 0;
    double credit_ = initialCreditBytes;
};

// The repairs that wait for their turn, each only once.
class VideoRepairQueue {
public:
    static constexpr std::size_t capacity = 128;

    // Adds the packets of that frame which the request names, as far as there is room, and of those only the ones
    // among the first `sent` of the send. A client that has heard nothing of a frame for a while asks for what the
    // send has not reached yet, and the send brings those by itself.
    void add(const VideoRepairRequest& request, const WendrelVideoPackets& packets, int sent);
    VideoRepairRequest take();
    bool empty() const { return order_.empty(); }

private:
    std::deque<VideoRepairRequest> order_;
    std::set<VideoRepairRequest> queued_;
};

}  // namespace wendrel::transport
