#include "admission/client_connection.h"

namespace wendrel::admission {

void ClientConnection::reject(const wire::ConnectionFailure& failure) {
    if (ending_) return;
    withdraw();
    wire_->sendJSON(wire::PacketKind::status, failure);
    closeAfter(refusalGrace, grace_);
}

void ClientConnection::cancel() {
    withdraw();
    wire_->cancel();
}

void ClientConnection::closeAfter(Seconds delay, Timer& timer) {
    timer = queue_->after(delay, weakly(this, &ClientConnection::cancel));
}

void ClientConnection::withdraw() {
    ending_ = true;
    device_.reset();
}

}  // namespace wendrel::admission
