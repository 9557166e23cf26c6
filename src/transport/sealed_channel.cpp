/*
 * Joins one UDP socket to one cipher, so that what arrives is opened before anybody sees it and
 * what leaves is sealed first. A received datagram goes through admit, which fixes the peer, and
 * then to the callback; send seals a payload and hands it on to sendSealed. Closing drops the
 * socket, after which sends report `unavailable`.
 */
#include "transport/sealed_channel.h"

#include "base/error.h"

namespace wendrel::transport {
namespace {

using Outcome = NativeVideoSocket::SendResult::Outcome;

// A client's time stamp. Anything else is not echoed.
constexpr std::size_t echoedBytes = 8;

}  // namespace

SealedChannel::SealedChannel(const wire::MediaOffer& offer, QueuePtr queue)
    : queue_(std::move(queue)), cipher_(offer.key, offer.token, true) {}

std::uint16_t SealedChannel::listen(std::uint16_t port, ServiceClass service,
                                    std::function<void(const Message&)> onMessage, std::function<void()> onFailure) {
    if (closed_) throw CancellationError();
    if (socket_) throw posixError(EALREADY, "listen");
    socket_.emplace(port, AF_INET6, queue_, false, service);
    socket_->onError = onFailure;
    socket_->onReceive = [this, onMessage, onFailure](ByteView datagram, const VideoSocketPeer& peer) {
        std::optional<Message> message;
        try {
            message = admit(datagram, peer);
        } catch (const Error&) {
            // Each callback is the last step on its path, since it may destroy the channel: touch
            // no member after it.
            return onFailure();
        }
        if (message) onMessage(*message);
    };
    socket_->start();
    return socket_->port();
}

std::optional<SealedChannel::Message> SealedChannel::admit(ByteView datagram, const VideoSocketPeer& peer) {
    auto message = cipher_.open(datagram);
    // Opening comes first, so an address cannot claim the port without the keys. A `ping` that
    // opens before any `ready` is dropped, but its counter is spent.
    if (!message || socket_->connectedPeer()) return message;
    if (message->kind != Kind::ready) return std::nullopt;
    socket_->connect(peer);
    return message;
}

void SealedChannel::close() {
    // Kept apart from the empty socket_, so that a later listen throws instead of binding again.
    closed_ = true;
    socket_.reset();
}

NativeVideoSocket::SendResult SealedChannel::send(Kind kind, ByteView payload) {
    const auto datagram = cipher_.seal(kind, payload);
    if (!datagram) return {Outcome::unavailable};
    return sendSealed({&*datagram, 1});
}

NativeVideoSocket::SendResult SealedChannel::sendSealed(std::span<const Bytes> datagrams) {
    if (!socket_) return {Outcome::unavailable};
    return socket_->sendConnectedBurst(datagrams);
}

bool SealedChannel::answerProbe(const Message& message) {
    if (message.kind != Kind::ready && message.kind != Kind::ping) return false;
    // A payload of any other length gets an empty `pong`. The result of sending is not looked at:
    // true means only that the message was a probe.
    send(Kind::pong, message.payload.size() == echoedBytes ? ByteView(message.payload) : ByteView());
    return true;
}

}  // namespace wendrel::transport
