#include "support/client/delaying_relay.h"

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/error.h"
#include "support/client/control_client.h"

namespace wendrel::test {
namespace {

using Clock = DelayingRelay::Clock;
using Direction = DelayingRelay::Direction;

// For poll: -1 while nothing is under way.
int millisecondsUntilDue(const std::list<DelayingRelay::Carried>& carried) {
    std::optional<Clock::time_point> next;
    for (const DelayingRelay::Carried& connection : carried) {
        for (const Direction* direction : {&connection.up, &connection.down}) {
            if (direction->underWay.empty()) continue;
            next = std::min(next.value_or(Clock::time_point::max()), direction->underWay.front().first);
        }
    }
    if (!next) return -1;
    const auto wait = std::max(*next - Clock::now(), Clock::duration::zero());
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

// The relay's sockets block when they write, which holds up nothing but the test's own client.
void deliverDue(Direction& direction, Clock::time_point now) {
    while (!direction.underWay.empty() && direction.underWay.front().first <= now) {
        const Bytes chunk = std::move(direction.underWay.front().second);
        direction.underWay.pop_front();
        if (chunk.empty()) {
            ::shutdown(direction.to, SHUT_WR);
        } else {
            try {
                writeAll(direction.to, chunk);
            } catch (const Error&) {
                // The other end has gone; its own end of the stream follows.
            }
        }
    }
}

void receive(Direction& direction, Clock::time_point due) {
    Bytes chunk(65'536);
    const ssize_t received = TEMP_FAILURE_RETRY(::recv(direction.from, chunk.data(), chunk.size(), 0));
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    chunk.resize(std::max<ssize_t>(received, 0));
    direction.ended = chunk.empty();
    direction.underWay.emplace_back(due, std::move(chunk));
}

void setBlocking(int socket) {
    const int flags = checked(::fcntl(socket, F_GETFL), "fcntl");
    checked(::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK), "fcntl");
}

}  // namespace

DelayingRelay::DelayingRelay(SocketAddress target, SocketAddress source, Seconds delay,
                             std::function<void(const Work&)> onItsNetwork)
    : target_(std::move(target)),
      source_(std::move(source)),
      delay_(delay),
      listener_(listenTcp(SocketAddress::loopback(0))),
      endpoint_{SocketAddress::loopback(0).host(), SocketAddress::localOf(listener_.get()).port()},
      thread_([this, onItsNetwork = std::move(onItsNetwork)] { onItsNetwork([this] { run(); }); }) {}

DelayingRelay::~DelayingRelay() {
    stop_.writeEnd.reset();
    thread_.join();
}

void DelayingRelay::run() {
    std::list<Carried> carried;
    const auto delay = std::chrono::duration_cast<Clock::duration>(delay_);
    for (;;) {
        std::vector<pollfd> watched{{.fd = stop_.readEnd.get(), .events = POLLIN},
                                    {.fd = listener_.get(), .events = POLLIN}};
        std::vector<Direction*> reading;
        for (Carried& connection : carried) {
            for (Direction* direction : {&connection.up, &connection.down}) {
                if (direction->ended) continue;
                watched.push_back({.fd = direction->from, .events = POLLIN});
                reading.push_back(direction);
            }
        }
        TEMP_FAILURE_RETRY(::poll(watched.data(), watched.size(), millisecondsUntilDue(carried)));
        if (watched[0].revents != 0) return;

        if (watched[1].revents != 0) accept(carried);
        const auto due = Clock::now() + delay;
        for (std::size_t i = 0; i < reading.size(); ++i) {
            if (watched[i + 2].revents != 0) receive(*reading[i], due);
        }
        for (Carried& connection : carried) {
            deliverDue(connection.up, Clock::now());
            deliverDue(connection.down, Clock::now());
        }
        std::erase_if(carried, [](const Carried& connection) { return connection.over(); });
    }
}

void DelayingRelay::accept(std::list<Carried>& carried) {
    FileDescriptor client = acceptTcp(listener_.get()), host;
    try {
        if (client) host = connectAndWait(target_, source_);
    } catch (const std::exception&) {
        // The client sees the connection close, as it would without a relay.
    }
    if (!host) return;
    ++connected_;
    setBlocking(client.get());
    setBlocking(host.get());
    Carried& connection = carried.emplace_back();
    connection.up.from = connection.down.to = client.get();
    connection.up.to = connection.down.from = host.get();
    connection.client = std::move(client);
    connection.host = std::move(host);
}

}  // namespace wendrel::test
