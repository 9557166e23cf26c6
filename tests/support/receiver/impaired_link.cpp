/*
 * Decides what becomes of each datagram: lost by chance, dropped because the wait for capacity is
 * too long, or delivered after its delay. Those under way are kept sorted by arrival time, and a
 * single timer runs for the earliest.
 */
#include "support/receiver/impaired_link.h"

namespace wendrel::test {

ImpairedLink::ImpairedLink(QueuePtr queue, std::function<void(ByteView)> deliver)
    : queue_(std::move(queue)), deliver_(std::move(deliver)) {}

void ImpairedLink::setConditions(const LinkConditions& conditions) {
    conditions_ = conditions;
    // Restarts the random sequence, while datagrams under way, the busy time and the counts carry
    // over.
    random_.seed(conditions.seed);
}

void ImpairedLink::carry(ByteView datagram) {
    ++counts_.datagrams;
    counts_.bytesGiven += datagram.size();
    if (draw() < conditions_.loss) {
        ++counts_.lost;
        return;
    }
    const Uptime now = queue_->now();
    Uptime departure = now;
    if (conditions_.capacityMbps > 0) {
        if (busyUntil_ - now > conditions_.buffer) {
            ++counts_.overflowed;
            return;
        }
        // At 10 Mbps, 1,250 bytes occupy the link for 1 ms.
        const Seconds onTheWire{static_cast<double>(datagram.size()) * 8 / 1e6 / conditions_.capacityMbps};
        departure = busyUntil_ = std::max(busyUntil_, now) + onTheWire;
    }
    const Uptime arrival = departure + conditions_.delay + draw() * conditions_.jitter;
    counts_.bytesCarried += datagram.size();
    // With nothing to wait for, delivery happens inside this call.
    if (arrival == now) return deliver_(datagram);
    const auto entry = underWay_.emplace(arrival, toBytes(datagram));
    // Only a new earliest arrival needs the timer set again.
    if (entry == underWay_.begin()) scheduleArrival();
}

// Not a standard distribution, whose values differ between libraries.
double ImpairedLink::draw() {
    // The result is at least 0 and below 1, so a loss of 0 drops nothing and a loss of 1 drops
    // everything.
    return static_cast<double>(random_()) / 0x1p32;
}

void ImpairedLink::scheduleArrival() {
    timer_ = queue_->after(underWay_.begin()->first - queue_->now(), [this] {
        const auto arrived = underWay_.extract(underWay_.begin());
        // The next arrival is scheduled before delivery, so the callback may itself call carry.
        if (!underWay_.empty()) scheduleArrival();
        deliver_(arrived.mapped());
    });
}

}  // namespace wendrel::test
