/*
 * Ends a connection either with a refusal, which sends its reason and cancels once a timer has run
 * out, or with a cancel at once; both go through `withdraw`, so the device is gone before anything
 * else happens.
 */
#include "admission/client_connection.h"

#include <fmt/core.h>

#include "wire/connection_trace.h"

namespace wendrel::admission {

void ClientConnection::reject(const wire::ConnectionFailure& failure) {
    if (ending_) return;
    trace("refused " + failure.reason);
    withdraw();
    wire_->sendJSON(wire::PacketKind::status, failure);
    closeAfter(refusalGrace, grace_);
}

void ClientConnection::cancel() {
    withdraw();
    wire_->cancel();
}

void ClientConnection::abandon() {
    onPacket = nullptr;
    onClose = nullptr;
    // While a refusal is under way, its timer does the cancelling.
    if (!ending_) cancel();
}

void ClientConnection::closeAfter(Seconds delay, Timer& timer) {
    timer = queue_->after(delay, weakly(this, &ClientConnection::cancel));
}

void ClientConnection::trace(std::string_view step) const {
    const SocketAddress& peer = wire_->remoteAddress();
    wire::ConnectionTrace::write("CONNECTION_CHECK", fmt::format("{} port {}: {}", peer.host(), peer.port(), step));
}

void ClientConnection::withdraw() {
    ending_ = true;
    device_.reset();
}

}  // namespace wendrel::admission
