#pragma once

#include "audio/audio_stream_encoder.h"
#include "support/sound.h"

namespace wendrel::test {

// A 440 Hz tone as a client sends it: 20 ms Opus packets, numbered from 1.
inline std::vector<Bytes> microphonePackets(int count, int channels = 1) {
    audio::AudioStreamEncoder encoder(channels, true);
    const Samples samples = tone(440, count * 20ms, channels);
    std::vector<Bytes> packets;
    for (auto at = samples.begin(); at != samples.end(); at += 960 * channels) {
        packets.push_back(encoder.encode({soundRate, channels, {at, at + 960 * channels}}).at(0));
    }
    return packets;
}

// What arrives at each 5 ms step on a network that loses one packet and lets another be overtaken.
inline std::vector<Bytes> arrivalsAt(std::size_t millisecond, const std::vector<Bytes>& packets) {
    constexpr std::size_t lost = 15, overtaken = 30;
    const std::size_t due = millisecond / 20;
    if (millisecond == (overtaken + 1) * 20 + 5) return {packets[overtaken]};
    if (millisecond % 20 != 0 || due >= packets.size() || due == lost || due == overtaken) return {};
    return {packets[due]};
}

inline Bytes withField(Bytes packet, std::size_t offset, std::uint32_t value) {
    writeBigEndian(packet, offset, value);
    return packet;
}

inline Bytes numbered(std::uint32_t sequence, int channels = 1) {
    return withField(microphonePackets(1, channels)[0], 9, sequence);
}

inline Bytes rawPacket(std::size_t frames, int channels = 1, double rate = soundRate) {
    return audio::AudioPacket::encode({rate, channels, Samples(frames * channels, 0.5f)}).value();
}

}  // namespace wendrel::test
