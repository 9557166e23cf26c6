/*
 * Encodes each captured buffer, hands its packets on in order, and keeps the longest times and the
 * packet count until they are taken.
 */
#include "capture/system_audio_path.h"

#include <algorithm>
#include <utility>

namespace wendrel::capture {

void SystemAudioPath::receive(const platform::AudioBuffer& buffer) {
    const Uptime start = queue_->now();
    std::vector<Bytes> packets = packetsOf(buffer);
    for (Bytes& packet : packets) {
        if (onAudio_) onAudio_(std::move(packet));
    }

    // Locked only after the callbacks, so that `takeMetrics` on another thread does not wait for
    // encoding.
    const std::lock_guard lock(metricsMutex_);
    metrics_.packets += packets.size();
    metrics_.workMS = std::max(metrics_.workMS, milliseconds(queue_->now() - start));
    // The first buffer has none before it and counts as a gap of 0.
    metrics_.gapMS = std::max(metrics_.gapMS, milliseconds(start - lastBuffer_.value_or(start)));
    lastBuffer_ = start;
}

std::vector<Bytes> SystemAudioPath::packetsOf(const platform::AudioBuffer& buffer) {
    if (opus_) return encoder_.encode(buffer);
    std::vector<Bytes> packets;
    if (auto packet = audio::AudioPacket::encode(buffer)) packets.push_back(std::move(*packet));
    return packets;
}

SystemAudioPath::Metrics SystemAudioPath::takeMetrics() {
    const std::lock_guard lock(metricsMutex_);
    return std::exchange(metrics_, {});
}

}  // namespace wendrel::capture
