#include "audio/microphone_receive_worker.h"

#include "platform/virtual_audio.h"

namespace wendrel::audio {
namespace {

namespace microphone = platform::virtualMicrophone;

constexpr std::size_t largestPacket = AudioPacket::headerSize + AudioPacket::maximumFrames * sizeof(float);

}  // namespace

MicrophoneReceiveWorker::~MicrophoneReceiveWorker() {
    stop();
    queue_->perform([this] {
        drain_.reset();
        lifetime_.renew();
    });
}

void MicrophoneReceiveWorker::activate(Sink sink, std::function<void()> onError) {
    beginEpoch(true, std::move(sink), std::move(onError));
}

void MicrophoneReceiveWorker::stop() {
    beginEpoch(false, {}, {});
}

// Posts under the lock, as `receive` does, so that no packet of the new epoch gets ahead of this.
void MicrophoneReceiveWorker::beginEpoch(bool accepting, Sink sink, std::function<void()> onError) {
    const std::scoped_lock lock(lock_);
    ++epoch_;
    accepting_ = accepting;
    queue_->post(lifetime_.guard([this, sink = std::move(sink), onError = std::move(onError)] {
        decoder_.reset();
        reorder_.reset();
        drain_.reset();
        sink_ = sink;
        onError_ = onError;
        failed_ = false;
    }));
}

void MicrophoneReceiveWorker::receive(ByteView packet) {
    const std::size_t size = packet.size();
    if (size < AudioPacket::headerSize || size > largestPacket) return;
    const Uptime arrival = queue_->now();

    const std::scoped_lock lock(lock_);
    if (!accepting_ || pending_ >= maximumQueuedPackets || bytes_ + size > maximumQueuedBytes) return;
    ++pending_;
    bytes_ += size;
    queue_->post(lifetime_.guard([this, data = toBytes(packet), size, arrival, epoch = epoch_]() mutable {
        if (isLive(epoch)) consume(reorder_.offer(std::move(data), arrival), epoch);
        const std::scoped_lock lock(lock_);
        --pending_;
        bytes_ -= size;
    }));
}

bool MicrophoneReceiveWorker::isLive(Epoch epoch) {
    const std::scoped_lock lock(lock_);
    return epoch == epoch_ && !failed_;
}

void MicrophoneReceiveWorker::consume(const std::vector<AudioPacketReorder::Item>& items, Epoch epoch) {
    for (const auto& item : items) {
        if (!isLive(epoch)) return;
        // Stale packets are still decoded, since the next ones build on them.
        const std::vector<AudioBuffer> buffers = decoder_.decodeBatch(item.data);
        if (queue_->now() - item.arrival > maximumAge) continue;
        for (const AudioBuffer& buffer : buffers) push(buffer, epoch);
    }
    if (!reorder_.hasPending() || drain_ || !isLive(epoch)) return;
    drain_ = queue_->after(AudioPacketReorder::defaultGrace, [this, epoch] {
        drain_.reset();
        consume(reorder_.drain(queue_->now()), epoch);
    });
}

void MicrophoneReceiveWorker::push(const AudioBuffer& buffer, Epoch epoch) {
    if (buffer.sampleRate != microphone::sampleRate || buffer.channels != 1) return;
    ByteView rest(reinterpret_cast<const std::uint8_t*>(buffer.samples.data()), buffer.samples.size() * sizeof(float));
    while (!rest.empty() && isLive(epoch)) {
        const ByteView chunk = rest.first(std::min(rest.size(), microphone::maximumPushFrames * sizeof(float)));
        rest = rest.subspan(chunk.size());
        failed_ = !sink_ || !sink_(chunk);
        if (failed_) notify(onError_);
    }
}

}  // namespace wendrel::audio
