#include "transport/rate/video_flight_window.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace wendrel::transport {

void VideoFlightWindow::sent(std::uint64_t sequence, std::size_t bytes, Uptime now) {
    if (!isFinite(now) || bytes == 0) return;
    while (!flight_.empty() && now - flight_.front().time >= presumedLostAfter) dropOldest();
    flight_.push_back({sequence, now, bytes});
    flownBytes_ += bytes;
}

void VideoFlightWindow::dropOldest() {
    flownBytes_ -= flight_.front().bytes;
    flight_.pop_front();
}

void VideoFlightWindow::reported(const VideoPacketFeedback& feedback, Uptime now) {
    if (feedback.receipts.empty()) return;
    const bool inUse = 2 * flownBytes_ >= windowBytes_;

    const auto newest = std::ranges::max(feedback.receipts, {}, &VideoPacketReceipt::sequence).sequence;
    std::size_t grown = 0, trainBytes = 0;
    Seconds trainSpan{};
    std::optional<std::pair<Uptime, std::uint64_t>> previous;  // the last arrival that did not queue, and its send
    std::optional<Seconds> delay;
    for (const VideoPacketReceipt& receipt : feedback.receipts) {
        // In the order that they were sent, which is the order of their counters.
        const auto sent = std::ranges::lower_bound(flight_, receipt.sequence, {}, &Sent::sequence);
        if (sent == flight_.end() || sent->sequence != receipt.sequence) continue;
        // Unsigned, so that the client's clock may stand anywhere; only the difference from the quickest counts.
        const auto transitUS =
            static_cast<std::int64_t>(receipt.arrivalUS - static_cast<std::uint64_t>(seconds(sent->time) * 1e6));
        quickestUS_ = std::min(transitUS, quickestUS_.value_or(transitUS));
        const Seconds queuedFor{static_cast<double>(transitUS - *quickestUS_) / 1e6};
        const bool queued = queuedFor > queueingAllowance;
        // How long the path and the client's reports keep a datagram unreported, less what it waited in a queue.
        delay = std::max(now - sent->time - queuedFor, delay.value_or(Seconds{}));
        quickestRoundTrip_ = std::min(now - sent->time, quickestRoundTrip_.value_or(now - sent->time));
        if (receipt.sequence == newest) queueing_ = queued;
        if (queued) continue;
        grown += sent->bytes;
        // What came while the sender kept sending is what the path carried; a pause of the sender's says nothing.
        if (previous && sent->time - previous->first <= busySendGap) {
            const auto gapUS = static_cast<std::int64_t>(receipt.arrivalUS - previous->second);
            if (gapUS >= 0) {
                trainBytes += sent->bytes;
                trainSpan += Seconds{static_cast<double>(gapUS) / 1e6};
            }
        }
        previous = {sent->time, receipt.arrivalUS};
    }
    while (!flight_.empty() && flight_.front().sequence <= newest) dropOldest();
    if (delay) reportDelay_ = *delay;
    if (!inUse || queueing_) return;
    // The first arrivals of a burst come quickly into any queue that was empty: at 2 Mbit/s, counting those opened
    // the window beyond what a 250 ms queue holds.
    std::size_t opened = windowBytes_ + grown;
    // A train that came as fast as it went shows what the path carries at least; the window then holds what that
    // rate puts on the path before a report can say it arrived, so that a fast path is clocked by the pace alone.
    if (trainSpan >= shortestTrain) {
        const double bytesPerSecond = static_cast<double>(trainBytes) / trainSpan.count();
        opened = std::max(opened, static_cast<std::size_t>(std::llround(bytesPerSecond * reportDelay_.count())));
    }
    windowBytes_ = std::min(opened, largestBytes);
}

void VideoFlightWindow::congested(double mbps) {
    if (!isPositiveFinite(mbps)) return;
    const auto carried = static_cast<std::size_t>(std::llround(mbps * 1e6 / 8 * reportDelay_.count()));
    windowBytes_ = std::clamp(carried, initialBytes, windowBytes_);
}

bool VideoFlightWindow::pathSetThePace(Seconds span) {
    return std::exchange(held_, Seconds{}) >= span / 2 && queueing_;
}

// What went longest ago is first, so only the datagrams taken as lost are passed over.
std::size_t VideoFlightWindow::inFlight(Uptime now) const {
    std::size_t bytes = flownBytes_;
    for (const Sent& sent : flight_) {
        if (now - sent.time < presumedLostAfter) break;
        bytes -= sent.bytes;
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
