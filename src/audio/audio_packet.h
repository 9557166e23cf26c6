// The uncompressed audio packet: channel count (1 byte), sample rate and frame count (4 bytes each, big-endian),
// then interleaved floats in the host's byte order.
#pragma once

#include <cstddef>
#include <optional>

#include "base/bytes.h"
#include "platform/audio_buffer.h"

namespace wendrel::audio {

using platform::AudioBuffer;

struct AudioPacket {
    static constexpr std::size_t headerSize = 9;
    static constexpr std::size_t maximumFrames = 9'600;

    // Nothing unless the buffer holds 1 to `maximumFrames` mono or stereo frames at a whole sample rate.
    static std::optional<Bytes> encode(const AudioBuffer& buffer);
    // Samples come out sanitised.
    static std::optional<AudioBuffer> decode(ByteView packet);
};

// Clamps to -1…1. What is not a finite number becomes silence.
float sanitisedSample(float sample);

}  // namespace wendrel::audio
