// Turns captured system audio into packets, and times itself for the statistics. Used on the audio queue, except
// for `takeMetrics`.
#pragma once

#include <functional>
#include <mutex>

#include "audio/audio_stream_encoder.h"
#include "base/queue.h"

namespace wendrel::capture {

class SystemAudioPath : public std::enable_shared_from_this<SystemAudioPath> {
public:
    static constexpr int sampleRate = audio::opusSampleRate;
    static constexpr int channels = 2;

    struct Metrics {
        double workMS = 0;  // the longest that one buffer took
        double gapMS = 0;   // the longest from one buffer to the next
        std::size_t packets = 0;
    };

    // Without `opus`, each buffer becomes one raw packet.
    SystemAudioPath(QueuePtr queue, bool opus, std::function<void(Bytes)> onAudio)
        : queue_(std::move(queue)), opus_(opus), onAudio_(std::move(onAudio)) {}

    void receive(const platform::AudioBuffer& buffer);
    void reset() { encoder_.reset(); }
    // Since the last time they were taken.
    Metrics takeMetrics();

private:
    std::vector<Bytes> packetsOf(const platform::AudioBuffer& buffer);

    QueuePtr queue_;
    bool opus_;
    std::function<void(Bytes)> onAudio_;
    audio::AudioStreamEncoder encoder_{channels, false};
    std::optional<Uptime> lastBuffer_;

    std::mutex metricsMutex_;
    Metrics metrics_;
};

}  // namespace wendrel::capture
