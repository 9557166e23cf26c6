// Reorders and decodes the client's microphone on a queue of its own, and pushes mono 48 kHz samples to a sink. It
// prefers fresh sound to complete sound: what would pile up, or has waited too long, is dropped.
#pragma once

#include <functional>
#include <mutex>

#include "audio/audio_packet_reorder.h"
#include "audio/audio_stream_decoder.h"
#include "base/queue.h"

namespace wendrel::audio {

// Its operations may be called from any thread; the callbacks run on the queue.
class MicrophoneReceiveWorker {
public:
    // Takes floats in this machine's byte order, and says whether they arrived.
    using Sink = std::function<bool(ByteView samples)>;

    explicit MicrophoneReceiveWorker(QueuePtr queue) : queue_(std::move(queue)) {}
    // Waits for a push that is under way.
    ~MicrophoneReceiveWorker();

    // After the first push that fails, `onError` is called and nothing more is pushed until the next activation.
    void activate(Sink sink, std::function<void()> onError);
    void stop();
    void receive(ByteView packet);

private:
    using Epoch = std::uint64_t;

    static constexpr std::size_t maximumQueuedPackets = 16;
    static constexpr std::size_t maximumQueuedBytes = 131'072;
    static constexpr Seconds maximumAge = 150ms;

    void beginEpoch(bool accepting, Sink sink, std::function<void()> onError);
    bool isLive(Epoch epoch);
    void consume(const std::vector<AudioPacketReorder::Item>& items, Epoch epoch);
    void push(const AudioBuffer& buffer, Epoch epoch);

    const QueuePtr queue_;

    std::mutex lock_;
    Epoch epoch_ = 0;  // Work admitted under an older one is discarded.
    bool accepting_ = false;
    std::size_t pending_ = 0;
    std::size_t bytes_ = 0;

    // On the queue only.
    AudioStreamDecoder decoder_;
    AudioPacketReorder reorder_;
    Timer drain_;
    Sink sink_;
    std::function<void()> onError_;
    bool failed_ = false;
    Lifetime lifetime_;
};

}  // namespace wendrel::audio
