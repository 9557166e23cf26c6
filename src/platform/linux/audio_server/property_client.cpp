#include "platform/linux/audio_server/property_client.h"

#include <poll.h>
#include <sys/socket.h>

#include "base/error.h"
#include "platform/linux/local_socket.h"

namespace wendrel::platform {

PropertyReply PropertyClient::exchange(const PropertyRequest& request) {
    const Bytes message = request.encode();
    if (message.size() > maximumPropertyMessage) return {AudioStatus::badPropertySize};

    const std::scoped_lock lock(mutex_);
    if (replyOwed_) receive(0s);
    // The connection that we have may be to a server that has since been replaced.
    if (replyOwed_ || !(send(message) || (connect() && send(message)))) return {AudioStatus::notRunning};
    replyOwed_ = true;
    return receive(patience).value_or(PropertyReply{AudioStatus::notRunning});
}

bool PropertyClient::connect() {
    try {
        socket_ = connectLocally(audioServerAddress());
    } catch (const Error&) {
        // Without a folder where a server could listen, the drivers are not installed.
        socket_.reset();
    }
    return static_cast<bool>(socket_);
}

bool PropertyClient::send(ByteView message) {
    return socket_ && ::send(socket_.get(), message.data(), message.size(), MSG_NOSIGNAL) >= 0;
}

std::optional<PropertyReply> PropertyClient::receive(Seconds limit) {
    pollfd wanted{.fd = socket_.get(), .events = POLLIN};
    if (TEMP_FAILURE_RETRY(poll(&wanted, 1, static_cast<int>(milliseconds(limit)))) <= 0) return std::nullopt;
    replyOwed_ = false;
    const ssize_t size = recv(socket_.get(), buffer_.data(), buffer_.size(), 0);
    if (size > 0) return PropertyReply::decode(ByteView(buffer_).first(size));
    socket_.reset();
    return std::nullopt;
}

}  // namespace wendrel::platform
