#include "transport/host_video_datagram.h"

namespace wendrel::transport {
namespace {

using Kind = SealedChannel::Kind;

constexpr std::size_t maximumAudioBytes = 1100;
constexpr std::size_t audioAllowanceBytes = 4096;
constexpr Seconds audioAgeLimit = 100ms;

}  // namespace

HostVideoDatagram::HostVideoDatagram(const wire::MediaOffer& offer, DatagramTraffic traffic, QueuePtr queue)
    : queue_(std::move(queue)), traffic_(traffic), pacedInputACK_(offer.binaryInput == true), channel_(offer, queue_) {}

std::uint16_t HostVideoDatagram::start(std::uint16_t port) {
    const auto service = traffic_ == DatagramTraffic::sound ? ServiceClass::interactiveVoice : ServiceClass::bestEffort;
    return queue_->perform([&] {
        return channel_.listen(port, service, weakly(this, &HostVideoDatagram::receive),
                               weakly(this, &HostVideoDatagram::fail));
    });
}

void HostVideoDatagram::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (std::exchange(state_, State::stopped) == State::stopped) return;
    }
    queue_->perform([&] {
        acknowledgementTimer_.reset();
        channel_.close();
    });
}

bool HostVideoDatagram::isReady() const {
    return state() == State::active;
}

HostVideoDatagram::State HostVideoDatagram::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

// Says whether the channel is now in the state `to`.
bool HostVideoDatagram::advance(State from, State to) {
    const std::lock_guard lock(mutex_);
    if (state_ == from) state_ = to;
    return state_ == to;
}

void HostVideoDatagram::receive(const SealedChannel::Message& message) {
    if (!advance(State::waiting, State::active) || channel_.answerProbe(message)) return;
    if (message.kind == Kind::microphone) notify(onMicrophone, message.payload);
    if (message.kind == Kind::input) notify(onInput, message.payload);
}

void HostVideoDatagram::fail() {
    if (isReady() && advance(State::active, State::failed)) notify(onFailure);
}

bool HostVideoDatagram::sendAudio(ByteView packet) {
    if (packet.empty() || packet.size() > maximumAudioBytes) return false;
    {
        const std::lock_guard lock(mutex_);
        const std::size_t pending = pendingAudioBytes_ + packet.size() + datagramOverheadBytes;
        if (state_ != State::active || pending > audioAllowanceBytes) return false;
        pendingAudioBytes_ = pending;
    }
    queue_->post(weakly(this, [packet = toBytes(packet), now = queue_->now()](HostVideoDatagram& self) {
        self.transmitAudio(packet, now);
    }));
    return true;
}

void HostVideoDatagram::transmitAudio(ByteView packet, Uptime acceptedAt) {
    {
        const std::lock_guard lock(mutex_);
        pendingAudioBytes_ -= packet.size() + datagramOverheadBytes;
        if (state_ == State::stopped) return;
    }
    if (queue_->now() - acceptedAt > audioAgeLimit) return;
    // A full buffer loses a packet; it does not mean that the client is gone.
    const auto result = channel_.send(Kind::systemAudio, packet);
    if (result.error != 0 && !result.congested()) notify(onFailure);
}

void HostVideoDatagram::acknowledgeInput(std::uint64_t sequence) {
    queue_->post(weakly(this, [sequence](HostVideoDatagram& self) { self.submitAcknowledgement(sequence); }));
}

void HostVideoDatagram::submitAcknowledgement(std::uint64_t sequence) {
    if (const State current = state(); current == State::waiting || current == State::stopped) return;
    if (!pacedInputACK_) return sendAcknowledgement(sequence);

    const Uptime now = queue_->now();
    sendAcknowledgement(acknowledgementPacer_.submit(sequence, now));
    if (const auto deadline = acknowledgementPacer_.deadline(); deadline && !acknowledgementTimer_) {
        acknowledgementTimer_ = queue_->after(*deadline - now, weakly(this, &HostVideoDatagram::flushAcknowledgement));
    }
}

void HostVideoDatagram::flushAcknowledgement() {
    acknowledgementTimer_.reset();
    sendAcknowledgement(acknowledgementPacer_.flush(queue_->now()));
}

void HostVideoDatagram::sendAcknowledgement(std::optional<std::uint64_t> sequence) {
    if (!sequence) return;
    Bytes payload;
    appendUInt64(payload, *sequence);
    channel_.send(Kind::inputAcknowledgement, payload);
}

}  // namespace wendrel::transport
