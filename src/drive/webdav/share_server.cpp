#include "drive/webdav/share_server.h"

#include <algorithm>

#include "base/socket.h"

namespace wendrel::drive {

ShareServer::ShareServer(const QueuePtr& queue, USBFileRPC& rpc, const USBShareInfo& info,
                         std::shared_ptr<platform::FileProgressDisplay> display, TransferReports::Observer onProgress)
    : share_{.queue = queue, .rpc = rpc, .info = info, .reports{queue, std::move(display), std::move(onProgress)}},
      listener_(listenTcp(SocketAddress::loopback(0))),
      accepting_(queue->watch(listener_.get(), Readiness::readable, [this] { accept(); })) {}

ShareServer::~ShareServer() {
    // Before the requests end, or each would report its own failure.
    share_.reports.withdrawAll();
}

std::uint16_t ShareServer::port() const {
    return SocketAddress::localOf(listener_.get()).port();
}

void ShareServer::accept() {
    FileDescriptor connection = acceptTcp(listener_.get());
    if (!connection) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return;
        accepting_.reset();
        listener_.reset();
        return notify(onListenerFailure);
    }
    if (connections_.size() >= maximumConnections && !makeRoom()) return;
    const std::uint64_t id = arrivals_++;
    connections_.try_emplace(id, share_.queue).first->second.request.spawn(serve(id, std::move(connection)));
}

// Idle peers must not keep the file system out. One that has not sent its head yet gives way first, the one that
// has had longest to send it; then one whose reply has gone out, which loses only the rest of its body.
bool ShareServer::makeRoom() {
    for (const Connection::Stage stage : {Connection::Stage::awaitingHead, Connection::Stage::answered}) {
        const auto found = std::ranges::find(connections_, stage, [](const auto& entry) { return entry.second.stage; });
        if (found != connections_.end()) {
            connections_.erase(found);
            return true;
        }
    }
    return false;
}

void ShareServer::advance(std::uint64_t id, Connection::Stage stage) {
    if (const auto found = connections_.find(id); found != connections_.end()) found->second.stage = stage;
}

Task<> ShareServer::serve(std::uint64_t id, FileDescriptor connection) {
    const std::function<void()> close =
        postingTo(share_.queue, lifetime_.guard([this, id] { connections_.erase(id); }));
    HTTPReader reader(std::move(connection));
    // A request that waits for a slot or for the client is not looking at its connection.
    const Timer resetCheck = share_.queue->every(resetCheckInterval, [&] {
        if (reader.broken()) close();
    });
    try {
        Timer deadline = share_.queue->after(headDeadline, close);
        RequestHead head = co_await reader.head();
        deadline.reset();
        advance(id, Connection::Stage::requesting);
        RequestHandler handler(share_, reader, close);
        co_await handler.handle(std::move(head));
        advance(id, Connection::Stage::answered);
        const Timer limit = share_.queue->after(drainLimit, close);
        co_await reader.drain(drainLimitBytes);
    } catch (const Error&) {
        // A connection that closes without a whole reply is how the file system learns of a failure.
    }
    connections_.erase(id);
}

}  // namespace wendrel::drive
