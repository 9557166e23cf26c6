#include "support/client/delaying_relay.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <list>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/error.h"
#include "support/waiting.h"

namespace wendrel::test {
namespace {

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
};

void waitForConnection(int socket, const SocketAddress& target) {
    pollfd connecting{.fd = socket, .events = POLLOUT};
    const int limit = static_cast<int>(milliseconds(patience));
    if (TEMP_FAILURE_RETRY(::poll(&connecting, 1, limit)) != 1 || socketError(socket) != 0) {
        throw std::runtime_error("Could not connect to " + target.host());
    }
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

FileDescriptor connectTcpFrom(const SocketAddress& source, const SocketAddress& target) {
    FileDescriptor socket(checked(::socket(target.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket"));
    setSocketOption(socket.get(), IPPROTO_TCP, TCP_NODELAY, 1);
    checked(::bind(socket.get(), source.data(), source.size()), "bind " + source.host());
    if (::connect(socket.get(), target.data(), target.size()) < 0 && errno != EINPROGRESS) {
        throw posixError(errno, "connect");
    }
    waitForConnection(socket.get(), target);
    return socket;
}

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
        std::vector<Direction*> directions;
        std::optional<Clock::time_point> next;
        for (Carried& connection : carried) {
            for (Direction* direction : {&connection.up, &connection.down}) {
                if (!direction->ended) {
                    watched.push_back({.fd = direction->from, .events = POLLIN});
                    directions.push_back(direction);
                }
                if (!direction->underWay.empty())
                    next = std::min(next.value_or(Clock::time_point::max()), direction->underWay.front().first);
            }
        }
        const auto now = Clock::now();
        const int timeout = next ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                        std::max(*next - now, Clock::duration::zero()))
                                                        .count())
                                 : -1;
        TEMP_FAILURE_RETRY(::poll(watched.data(), watched.size(), timeout));
        if (watched[0].revents != 0) return;

        const auto due = Clock::now() + delay;
        if (watched[1].revents != 0) {
            if (FileDescriptor client = acceptTcp(listener_.get())) {
                FileDescriptor host = connectTcpFrom(source_, target_);
                setBlocking(client.get());
                setBlocking(host.get());
                Carried& connection = carried.emplace_back();
                connection.client = std::move(client);
                connection.host = std::move(host);
                connection.up.from = connection.down.to = connection.client.get();
                connection.up.to = connection.down.from = connection.host.get();
            }
        }
        for (std::size_t i = 0; i < directions.size(); ++i) {
            if (watched[i + 2].revents != 0) receive(*directions[i], due);
        }
        for (Carried& connection : carried) {
            deliverDue(connection.up, Clock::now());
            deliverDue(connection.down, Clock::now());
        }
        std::erase_if(carried, [](const Carried& connection) {
            return connection.up.ended && connection.down.ended && connection.up.underWay.empty() &&
                   connection.down.underWay.empty();
        });
    }
}

}  // namespace wendrel::test
