#include "transport/rate/video_packet_delivery.h"

#include <utility>

#include "transport/video_packet.h"

namespace wendrel::transport {
namespace {

constexpr Seconds oldestMatch = 2s;
constexpr std::uint64_t furthestBeforeWindowUS = 1'000'000;
constexpr int fewestPackets = 8;
constexpr Seconds shortestSpan = 120ms;
constexpr Seconds longestSpan = 1s;
constexpr Seconds shortestSendSpan = 20ms;
constexpr double congestedStretch = 1.2;
constexpr Seconds jitterAllowance = 20ms;
// A burst that the sender began after a pause longer than this, behind a window too few to estimate, is measured from
// its own start: at 2 Mbit/s, the first datagrams of a page, counted from the small frames of key presses sent 100 to
// 230 ms before, came at 0.55–0.82 Mbit/s, and the pace kept to that for a second. The pace leaves 36 ms at most
// between two datagrams of a frame, and a sender that a report held goes on behind the window's worth it sent before.
constexpr Seconds senderPause = 50ms;

}  // namespace

void VideoPacketDelivery::sent(std::uint64_t sequence, std::size_t bytes, Uptime now) {
    if (!isFinite(now) || bytes == 0 || bytes > maximumDatagramBytes || sequence == 0) return;
    sent_[sequence % slots] = {sequence, now, bytes};
}

std::optional<VideoDeliveryEstimate> VideoPacketDelivery::feedback(const VideoPacketFeedback& feedback, Uptime now) {
    if (!isFinite(now)) return std::nullopt;
    if (now - lastFeedback_ > feedbackGap) window_ = {};
    lastFeedback_ = now;
    for (const VideoPacketReceipt& receipt : feedback.receipts) match(receipt, now);
    return closeWindow();
}

void VideoPacketDelivery::match(const VideoPacketReceipt& receipt, Uptime now) {
    Sent& slot = sent_[receipt.sequence % slots];
    if (slot.sequence != receipt.sequence || interrupted(slot.time, now, oldestMatch)) return;
    const Sent sent = std::exchange(slot, {});

    const bool beforeWindow = window_.count > 0 && receipt.arrivalUS < window_.firstReceiveUS;
    if (beforeWindow && window_.firstReceiveUS - receipt.arrivalUS > furthestBeforeWindowUS) return;
    const bool afterPause = window_.count > 0 && sent.time - window_.lastSend > senderPause;
    if (afterPause && window_.count < fewestPackets && beginsBurst(receipt.sequence, sent.time)) window_ = {};

    if (sent.time < window_.firstSend) {
        window_.firstSend = sent.time;
        window_.firstBytes = sent.bytes;
    }
    window_.lastSend = std::max(window_.lastSend, sent.time);
    window_.firstReceiveUS = std::min(window_.firstReceiveUS, receipt.arrivalUS);
    window_.lastReceiveUS = std::max(window_.lastReceiveUS, receipt.arrivalUS);
    window_.bytes += sent.bytes;
    ++window_.count;
    ++acknowledged_;
}

// Whether the datagrams sent after this one make a window's worth within the span of one.
bool VideoPacketDelivery::beginsBurst(std::uint64_t sequence, Uptime time) const {
    const std::uint64_t last = sequence + fewestPackets - 1;
    const Sent& slot = sent_[last % slots];
    return slot.sequence == last && slot.time - time < shortestSpan;
}

std::optional<VideoDeliveryEstimate> VideoPacketDelivery::closeWindow() {
    if (window_.count < fewestPackets) return std::nullopt;
    const Seconds sendSpan = window_.lastSend - window_.firstSend;
    const Seconds receiveSpan{static_cast<double>(window_.lastReceiveUS - window_.firstReceiveUS) / 1e6};
    const Seconds span = std::max(sendSpan, receiveSpan);
    if (span < shortestSpan) return std::nullopt;

    const Window window = std::exchange(window_, {});
    if (sendSpan < shortestSendSpan || span > longestSpan) return std::nullopt;
    ++samples_;
    // The first datagram only marks the start.
    return VideoDeliveryEstimate{megabits(window.bytes - window.firstBytes) / span.count(),
                                 receiveSpan > congestedStretch * sendSpan + jitterAllowance, window.count, sendSpan,
                                 receiveSpan};
}

}  // namespace wendrel::transport
