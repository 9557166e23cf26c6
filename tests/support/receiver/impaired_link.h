// One direction of a bad network path, made in the process. The same seed gives the same fate to the same datagrams.
#pragma once

#include <map>
#include <random>

#include "base/bytes.h"
#include "base/queue.h"

namespace wendrel::test {

struct LinkConditions {
    double loss = 0;  // a fraction
    Seconds delay{};
    Seconds jitter{};         // up to this much more for each datagram, which reorders them
    double capacityMbps = 0;  // 0: unlimited
    Seconds buffer = 200ms;   // a datagram that would wait longer for capacity is lost
    std::uint32_t seed = 1;
};

class ImpairedLink {
public:
    // Of every datagram that it was given, under any conditions.
    struct Counts {
        int datagrams = 0;
        int lost = 0;        // by chance
        int overflowed = 0;  // from a full queue
        std::size_t bytesGiven = 0;
        std::size_t bytesCarried = 0;  // of those that are delivered or under way
    };

    ImpairedLink(QueuePtr queue, std::function<void(ByteView)> deliver);

    void setConditions(const LinkConditions& conditions);
    void carry(ByteView datagram);
    const Counts& counts() const { return counts_; }

private:
    double draw();
    void scheduleArrival();

    QueuePtr queue_;
    std::function<void(ByteView)> deliver_;
    LinkConditions conditions_;
    std::mt19937 random_;
    Uptime busyUntil_ = never;
    std::multimap<Uptime, Bytes> underWay_;
    Timer timer_;
    Counts counts_;
};

}  // namespace wendrel::test
