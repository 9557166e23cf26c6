#include "platform/linux/audio_server/property_client.h"

#include <poll.h>
#include <sys/socket.h>

#include "base/error.h"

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
    socket_.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    try {
        const sockaddr_un address = audioServerAddress();
        checked(::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), "connect");
        if (peerIsThisUser(socket_.get())) return true;
    } catch (const Error&) {
        // Without a server, or a folder where one could listen, the drivers are not installed.
    }
    socket_.reset();
    return false;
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
