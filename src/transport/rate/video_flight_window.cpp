#include "transport/rate/video_flight_window.h"

#include <algorithm>
#include <utility>

namespace wendrel::transport {

void VideoFlightWindow::sent(std::uint64_t sequence, std::size_t bytes, Uptime now) {
    if (!isFinite(now) || bytes == 0) return;
    while (!flight_.empty() && now - flight_.front().time >= presumedLostAfter) flight_.pop_front();
    flight_.push_back({sequence, now, bytes});
}

void VideoFlightWindow::reported(const VideoPacketFeedback& feedback) {
    if (feedback.receipts.empty()) return;
    std::size_t flown = 0;
    for (const Sent& sent : flight_) flown += sent.bytes;
    const bool inUse = 2 * flown >= windowBytes_;

    const auto newest = std::ranges::max(feedback.receipts, {}, &VideoPacketReceipt::sequence).sequence;
    std::size_t grown = 0;
    for (const VideoPacketReceipt& receipt : feedback.receipts) {
        // In the order that they were sent, which is the order of their counters.
        const auto sent = std::ranges::lower_bound(flight_, receipt.sequence, {}, &Sent::sequence);
        if (sent == flight_.end() || sent->sequence != receipt.sequence) continue;
        // Unsigned, so that the client's clock may stand anywhere; only the difference from the quickest counts.
        const auto transitUS =
            static_cast<std::int64_t>(receipt.arrivalUS - static_cast<std::uint64_t>(seconds(sent->time) * 1e6));
        quickestUS_ = std::min(transitUS, quickestUS_.value_or(transitUS));
        const bool queued = Seconds{static_cast<double>(transitUS - *quickestUS_) / 1e6} > queueingAllowance;
        if (!queued) grown += sent->bytes;
        if (receipt.sequence == newest) queueing_ = queued;
    }
    while (!flight_.empty() && flight_.front().sequence <= newest) flight_.pop_front();
    // The first arrivals of a burst come quickly into any queue that was empty: at 2 Mbit/s, counting those opened
    // the window beyond what a 250 ms queue holds.
    if (inUse && !queueing_) windowBytes_ = std::min(windowBytes_ + grown, largestBytes);
}

bool VideoFlightWindow::pathSetThePace(Seconds span) {
    return std::exchange(held_, Seconds{}) >= span / 2 && queueing_;
}

std::size_t VideoFlightWindow::inFlight(Uptime now) const {
    std::size_t bytes = 0;
    for (const Sent& sent : flight_) {
        if (now - sent.time < presumedLostAfter) bytes += sent.bytes;
    }
    return bytes;
}

Uptime VideoFlightWindow::nextRelease(Uptime now) const {
    for (const Sent& sent : flight_) {
        if (now - sent.time < presumedLostAfter) return sent.time + presumedLostAfter;
    }
    return now;
}

}  // namespace wendrel::transport
