#include "audio/audio_packet_reorder.h"

#include <algorithm>

#include "audio/opus_stream_packet.h"

namespace wendrel::audio {

AudioPacketReorder::AudioPacketReorder(Seconds grace) : grace_(std::clamp(grace, Seconds(0), maximumGrace)) {}

std::vector<AudioPacketReorder::Item> AudioPacketReorder::offer(Bytes data, Uptime arrival) {
    if (!OpusStreamPacket::resembles(data)) {
        std::vector<Item> released = drain(arrival, true);
        reset();
        released.push_back({std::move(data), arrival});
        return released;
    }
    const auto packet = OpusStreamPacket::parse(data);
    if (!packet) return {};
    if (!next_) next_ = packet->sequence;
    if (packet->sequence - *next_ > farthestAhead) return {};
    pending_.try_emplace(packet->sequence, Item{std::move(data), arrival});
    return drain(arrival, pending_.size() > maximumHeld);
}

std::vector<AudioPacketReorder::Item> AudioPacketReorder::drain(Uptime now, bool force) {
    const auto overdue = [&](const auto& held) { return now >= held.second.arrival + grace_; };
    std::vector<Item> released;
    while (!pending_.empty()) {
        auto nearest = pending_.lower_bound(*next_);
        if (nearest == pending_.end()) nearest = pending_.begin();
        if (nearest->first != *next_ && !force && std::ranges::none_of(pending_, overdue)) break;
        next_ = nearest->first + 1;
        released.push_back(std::move(pending_.extract(nearest).mapped()));
    }
    return released;
}

void AudioPacketReorder::reset() {
    next_.reset();
    pending_.clear();
}

}  // namespace wendrel::audio
