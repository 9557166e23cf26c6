// Measures what the path really carries, by matching the client's receipts with the datagrams that were sent. The
// arrival times are the client's own numbers: only their differences are used, and none can overflow.
#pragma once

#include <optional>
#include <vector>

#include "transport/rate/units.h"
#include "transport/video_control.h"

namespace wendrel::transport {

struct VideoDeliveryEstimate {
    double mbps = 0;
    bool congested = false;  // the datagrams arrived markedly slower than they were sent
    int packets = 0;
    Seconds sendSpan{};
    Seconds receiveSpan{};
    // They came slower than they went while the flight window held the sender back: what arrived is the path's own
    // rate, and neither the sender's nor a busy client's.
    bool measuredPath = false;
};

class VideoPacketDelivery {
public:
    void sent(std::uint64_t sequence, std::size_t bytes, Uptime now);
    // An estimate, whenever the receipts so far span long enough for one.
    std::optional<VideoDeliveryEstimate> feedback(const VideoPacketFeedback& feedback, Uptime now);

    std::int64_t samples() const { return samples_; }
    std::int64_t acknowledged() const { return acknowledged_; }

private:
    static constexpr std::size_t slots = 8192;

    struct Sent {
        std::uint64_t sequence = 0;  // 0 in an empty slot
        Uptime time{};
        std::size_t bytes = 0;
    };
    struct Window {
        Uptime firstSend{Seconds{infinity}};
        Uptime lastSend = never;
        std::uint64_t firstReceiveUS = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t lastReceiveUS = 0;
        std::size_t bytes = 0;
        std::size_t firstBytes = 0;
        int count = 0;
    };

    void match(const VideoPacketReceipt& receipt, Uptime now);
    bool beginsBurst(std::uint64_t sequence, Uptime time) const;
    std::optional<VideoDeliveryEstimate> closeWindow();

    std::vector<Sent> sent_{slots};
    Window window_;
    Uptime lastFeedback_ = never;
    std::int64_t samples_ = 0;
    std::int64_t acknowledged_ = 0;
};

}  // namespace wendrel::transport
