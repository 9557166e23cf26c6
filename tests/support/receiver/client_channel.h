// The client's end of one media channel. It says `ready` until the host answers, and pings from then on.
// Made, used and destroyed on its queue, but not destroyed from its own callbacks.
#pragma once

#include "support/receiver/impaired_link.h"
#include "transport/native_video_socket.h"
#include "transport/video_datagram_cipher.h"
#include "wire/media.h"

namespace wendrel::test {

class ClientChannel {
public:
    using Kind = transport::VideoDatagramCipher::Kind;
    using Message = transport::VideoDatagramCipher::Opened;

    // Talks to `offer.udpPort` at that host. For audio, microphone and input the offer is one of
    // transport/channel_offers.h; for a proxy, change its port.
    ClientChannel(QueuePtr queue, const wire::MediaOffer& offer, const std::string& host);

    std::function<void()> onReady;
    std::function<void(ByteView packet)> onAudio;
    std::function<void(std::uint64_t sequence)> onInputAcknowledgement;
    // Everything that opens, with its datagram's counter.
    std::function<void(const Message&, std::uint64_t counter)> onMessage;

    // Without this the channel says nothing of its own accord.
    void start();
    void sendMicrophone(ByteView packet) { send(Kind::microphone, packet); }
    void sendInput(ByteView message) { send(Kind::input, message); }
    void send(Kind kind, ByteView payload = {}) { sendRaw(seal(kind, payload)); }

    // For replaying and tampering.
    Bytes seal(Kind kind, ByteView payload = {}) { return cipher_.seal(kind, payload).value(); }
    void sendRaw(ByteView datagram) { uplink_.carry(datagram); }
    const Bytes& lastDatagram() const { return lastDatagram_; }

    void impairDownlink(const LinkConditions& conditions) { downlink_.setConditions(conditions); }
    void impairUplink(const LinkConditions& conditions) { uplink_.setConditions(conditions); }
    const ImpairedLink::Counts& downlinkCounts() const { return downlink_.counts(); }

    bool isReady() const { return ready_; }
    // Smoothed; 0 until measured.
    Seconds roundTrip() const { return roundTrip_; }
    // Whether they opened or not.
    int datagramsReceived() const { return datagramsReceived_; }

private:
    void probe();
    void receive(ByteView datagram);
    void receivePong(ByteView payload);

    QueuePtr queue_;
    transport::VideoDatagramCipher cipher_;
    transport::NativeVideoSocket socket_;
    ImpairedLink downlink_, uplink_;
    Timer probing_;
    bool ready_ = false;
    Seconds roundTrip_{};
    int datagramsReceived_ = 0;
    Bytes lastDatagram_;
};

inline std::uint64_t microseconds(Uptime time) {
    return static_cast<std::uint64_t>(seconds(time) * 1e6);
}

}  // namespace wendrel::test
