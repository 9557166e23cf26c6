// A slow path between a client and the host. This kernel cannot delay packets, so a relay in the process holds each
// chunk for the delay in each direction. It listens on a loopback port of its own and carries every connection to
// the target on one thread, leaving from the given address.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <thread>

#include "base/files.h"
#include "base/queue.h"
#include "base/socket.h"
#include "wire/labels.h"

namespace wendrel::test {

class DelayingRelay {
public:
    // `onItsNetwork` runs the relay's thread, so that its connections to the target can be made in another network
    // namespace. The source's port is ignored.
    DelayingRelay(
        SocketAddress target, SocketAddress source, Seconds delay,
        std::function<void(const Work&)> onItsNetwork = [](const Work& work) { work(); });
    ~DelayingRelay();

    const wire::RemoteEndpoint& endpoint() const { return endpoint_; }
    // How many connections to the target it has made so far.
    std::size_t connected() const { return connected_; }

    using Clock = std::chrono::steady_clock;
    // One direction of one connection. An empty chunk stands for the end of the stream.
    struct Direction {
        int from = -1, to = -1;
        std::deque<std::pair<Clock::time_point, Bytes>> underWay;
        bool ended = false;
    };
    struct Carried {
        FileDescriptor client, host;
        Direction up, down;

        bool over() const { return up.ended && down.ended && up.underWay.empty() && down.underWay.empty(); }
    };

private:
    void run();
    void accept(std::list<Carried>& carried);

    const SocketAddress target_, source_;
    const Seconds delay_;
    FileDescriptor listener_;
    wire::RemoteEndpoint endpoint_;
    std::atomic<std::size_t> connected_ = 0;
    Pipe stop_ = makePipe();
    std::thread thread_;
};

}  // namespace wendrel::test
