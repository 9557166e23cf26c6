/*
 * Accepts local clients and answers each packet they send through answer_. Watches on queue_ drive
 * it: one on the listener leads to accept, which files a client under its descriptor number, and
 * one for each client leads to serve.
 */
#include "platform/linux/audio_server/property_server.h"

#include <sys/socket.h>

#include "platform/linux/local_socket.h"

namespace wendrel::platform {
namespace {

constexpr std::size_t maximumClients = 64;

}  // namespace

PropertyServer::PropertyServer(std::function<PropertyReply(const PropertyRequest&)> answer)
    : answer_(std::move(answer)), listener_(listenLocally(address_)) {
    accepting_ = queue_->watch(listener_.get(), Readiness::readable, [this] { accept(); });
}

PropertyServer::~PropertyServer() {
    queue_->perform([this] {
        accepting_.reset();
        clients_.clear();
    });
    unlink(address_.sun_path);
}

void PropertyServer::accept() {
    FileDescriptor socket = acceptLocally(listener_.get());
    // Returning here closes a surplus connection, as `socket` still owns it.
    if (!socket || clients_.size() >= maximumClients) return;
    const int number = socket.get();
    Watch watch = queue_->watch(number, Readiness::readable, [this, number] { serve(number); });
    clients_.emplace(number, Client{std::move(socket), std::move(watch)});
}

void PropertyServer::serve(int socket) {
    // MSG_TRUNC makes recv return the packet's real length: 40,000 bytes against a buffer of
    // 32,768 are seen to be cut off, and get illegalOperation instead of being decoded in part.
    const ssize_t size = recv(socket, buffer_.data(), buffer_.size(), MSG_TRUNC);
    if (size < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (size > 0) {
        const bool whole = static_cast<std::size_t>(size) <= buffer_.size();
        const auto request = whole ? PropertyRequest::decode(ByteView(buffer_).first(size)) : std::nullopt;
        const Bytes reply = (request ? answer_(*request) : PropertyReply{AudioStatus::illegalOperation}).encode();
        if (send(socket, reply.data(), reply.size(), MSG_NOSIGNAL) >= 0) return;
    }
    // Reached when the client hung up (size 0), and when receiving or sending failed.
    clients_.erase(socket);
}

}  // namespace wendrel::platform
