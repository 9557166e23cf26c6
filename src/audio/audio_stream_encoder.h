// Cuts 48 kHz audio into 20 ms Opus packets, however the buffers are sized. A packet is the channel count with
// `opusFlag` set (1 byte), the sample rate, frame count and sequence number (4 bytes each), then Opus data.
// A buffer that Opus cannot take goes out as one AudioPacket instead. Used on one queue only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "audio/audio_packet.h"
#include "audio/native_opus.h"

namespace wendrel::audio {

class AudioStreamEncoder {
public:
    static constexpr std::uint32_t systemBitrate = 96'000;
    static constexpr std::uint32_t microphoneBitrate = 32'000;
    static constexpr std::size_t frames = 960;
    static constexpr std::uint8_t opusFlag = 0x80;
    static constexpr std::size_t headerSize = 13;
    static constexpr std::size_t maximumOpusBytes = 1'275;

    AudioStreamEncoder(int channels, bool microphone);

    // The packets that this buffer completes, in order.
    std::vector<Bytes> encode(const AudioBuffer& buffer);
    // Drops the audio that has not filled a packet yet. The sequence numbers go on.
    void reset() { partial_.clear(); }
    int codecDelayFrames() const { return WNOpusEncoderLookahead(context_.get()); }

private:
    bool suitsOpus(const AudioBuffer& buffer) const;
    std::optional<Bytes> encodePartial();

    int channels_;
    OpusEncoderHandle context_;
    std::vector<float> partial_;
    std::array<std::uint8_t, maximumOpusBytes> encoded_{};
    std::uint32_t sequence_ = 0;
};

}  // namespace wendrel::audio
