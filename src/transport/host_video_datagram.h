// The host's end of the audio, microphone or input channel. Audio that cannot leave at once is dropped, because late
// sound is worse than none. Owned by a shared_ptr; every operation may be called from any thread.
#pragma once

#include <mutex>

#include "input/input_acknowledgement_pacer.h"
#include "transport/sealed_channel.h"

namespace wendrel::transport {

enum class DatagramTraffic { sound, input };

class HostVideoDatagram : public std::enable_shared_from_this<HostVideoDatagram> {
public:
    static constexpr const char* queueName = "app.wendrel.audio-input-udp-host";

    // Takes one of channel_offers.h. Throws WireError when its key or token is unusable.
    HostVideoDatagram(const wire::MediaOffer& offer, DatagramTraffic traffic, QueuePtr queue);
    ~HostVideoDatagram() { stop(); }

    // Set before `start`, and called on the queue.
    std::function<void()> onFailure;
    std::function<void(Bytes)> onMicrophone;
    std::function<void(Bytes)> onInput;

    // Port 0 lets the system choose. Returns the bound port, or throws a POSIX Error.
    std::uint16_t start(std::uint16_t port);
    // Waits for the queue, so the port is free and no callback follows.
    void stop();

    bool isReady() const;
    // Whether the packet was queued.
    bool sendAudio(ByteView packet);
    void acknowledgeInput(std::uint64_t sequence);

private:
    enum class State { waiting, active, failed, stopped };

    State state() const;
    bool advance(State from, State to);
    void receive(const SealedChannel::Message& message);
    void fail();
    void transmitAudio(ByteView packet, Uptime acceptedAt);
    void submitAcknowledgement(std::uint64_t sequence);
    void flushAcknowledgement();
    void sendAcknowledgement(std::optional<std::uint64_t> sequence);

    const QueuePtr queue_;
    const DatagramTraffic traffic_;
    const bool pacedInputACK_;

    SealedChannel channel_;
    input::InputAcknowledgementPacer acknowledgementPacer_;
    Timer acknowledgementTimer_;

    mutable std::mutex mutex_;
    State state_ = State::waiting;
    std::size_t pendingAudioBytes_ = 0;
};

}  // namespace wendrel::transport
