/*
 * Accepts connections on the queue and hands each on as a TLS stream that looks up its key in a
 * shared table under a lock, so `setKeys` affects lookups still to come.
 */
#include "admission/control_listener.h"

#include "base/socket.h"

namespace wendrel::admission {

ControlListener::ControlListener(QueuePtr queue, std::uint16_t port)
    : queue_(std::move(queue)), socket_(listenTcpEverywhere(port)) {
    listen();
}

void ControlListener::setKeys(Keys keys) {
    const std::lock_guard lock(table_->mutex);
    table_->keys = std::move(keys);
}

std::uint16_t ControlListener::port() const {
    return SocketAddress::localOf(socket_.get()).port();
}

void ControlListener::listen() {
    waiting_ = queue_->watch(socket_.get(), Readiness::readable, [this] { accept(); });
}

void ControlListener::accept() {
    if (FileDescriptor socket = acceptTcp(socket_.get())) {
        notify(onConnection, wire::TlsStream::server(std::move(socket), keyLookup()));
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The socket stays readable, so watching it now would spin.
        waiting_ = queue_->after(100ms, [this] { listen(); });
    }
}

wire::KeyLookup ControlListener::keyLookup() const {
    // The lookup runs on the handshake's queue, so the report is posted to the listener's own,
    // guarded by its lifetime.
    const auto reportUnknown = postingTo(
        queue_, lifetime_.guard([this](const std::string& identity) { notify(onUnknownIdentity, identity); }));
    // Holds the table itself, not `this`, because a handshake may outlast the listener.
    return [table = table_, reportUnknown](const std::string& identity) -> std::optional<Bytes> {
        const std::lock_guard lock(table->mutex);
        if (const auto key = table->keys.find(identity); key != table->keys.end()) return key->second;
        reportUnknown(identity);
        return std::nullopt;
    };
}

}  // namespace wendrel::admission
