// Turns the client's audio packets, raw or Opus, into samples. Up to three lost Opus packets are concealed; after a
// longer gap it starts afresh. What is malformed, repeated or late gives nothing. Used on one queue only.
#pragma once

#include <optional>
#include <vector>

#include "audio/audio_packet.h"
#include "audio/native_opus.h"

namespace wendrel::audio {

class AudioStreamDecoder {
public:
    // A buffer for each concealed packet, then the packet's own.
    std::vector<AudioBuffer> decodeBatch(ByteView data);
    // Only the packet's own.
    std::optional<AudioBuffer> decode(ByteView data);
    void reset();

private:
    static constexpr std::int32_t maximumConcealed = 3;

    void configure(int channels);
    // An empty payload stands for a lost packet.
    std::optional<AudioBuffer> decodeOpus(ByteView payload, int frames);

    OpusDecoderHandle context_;
    int channels_ = 0;
    std::optional<std::uint32_t> previousSequence_;
};

}  // namespace wendrel::audio
