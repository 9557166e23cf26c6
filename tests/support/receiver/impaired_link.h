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
    ImpairedLink(QueuePtr queue, std::function<void(ByteView)> deliver);

    void setConditions(const LinkConditions& conditions);
    void carry(ByteView datagram);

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
};

}  // namespace wendrel::test
