/*
 * Keeps one encrypted media channel going and measures its round trip. Arriving datagrams pass
 * from the socket through `downlink_` to `receive`, which opens them and calls the callbacks;
 * departing ones pass through `uplink_` to the connected socket. The first pong turns the repeated
 * `ready` into pings.
 */
#include "support/receiver/client_channel.h"

namespace wendrel::test {
namespace {

using transport::VideoSocketPeer;

constexpr Seconds probeInterval = 100ms;

}  // namespace

ClientChannel::ClientChannel(QueuePtr queue, const wire::MediaOffer& offer, const std::string& host)
    : queue_(std::move(queue)),
      cipher_(offer.key, offer.token, false),
      socket_(0, VideoSocketPeer::resolve(host, offer.udpPort).address.family(), queue_),
      downlink_(queue_, [this](ByteView datagram) { receive(datagram); }),
      uplink_(queue_, [this](ByteView datagram) { socket_.sendConnected(datagram); }) {
    // Set before `start`, so that no datagram arrives without a handler.
    socket_.onReceive = [this](ByteView datagram, const VideoSocketPeer&) { downlink_.carry(datagram); };
    socket_.connect(VideoSocketPeer::resolve(host, offer.udpPort));
    socket_.start();
}

void ClientChannel::start() {
    probe();
    probing_ = queue_->every(probeInterval, [this] { probe(); });
}

void ClientChannel::probe() {
    Bytes stamp;
    appendUInt64(stamp, microseconds(queue_->now()));
    send(ready_ ? Kind::ping : Kind::ready, stamp);
}

void ClientChannel::receive(ByteView datagram) {
    ++datagramsReceived_;
    lastDatagram_ = toBytes(datagram);
    const auto message = cipher_.open(datagram);
    if (!message) return;

    const ByteView payload = message->payload;
    // Handled before `onMessage`, so `onReady` comes first for the same datagram.
    if (message->kind == Kind::pong) receivePong(payload);
    if (message->kind == Kind::systemAudio) notify(onAudio, payload);
    if (message->kind == Kind::inputAcknowledgement && payload.size() == 8)
        notify(onInputAcknowledgement, readUInt64(payload, 0));
    notify(onMessage, *message, transport::VideoDatagramCipher::counterOf(datagram));
}

void ClientChannel::receivePong(ByteView payload) {
    if (payload.size() == 8) {
        const Seconds sample{static_cast<double>(microseconds(queue_->now()) - readUInt64(payload, 0)) / 1e6};
        // The first sample counts whole, later ones a quarter: 80 ms after 40 ms gives 20 + 30 =
        // 50 ms.
        roundTrip_ = roundTrip_ == 0s ? sample : 0.25 * sample + 0.75 * roundTrip_;
    }
    // A pong of any length makes the channel ready, and `onReady` is called only once.
    if (!std::exchange(ready_, true)) notify(onReady);
}

}  // namespace wendrel::test
