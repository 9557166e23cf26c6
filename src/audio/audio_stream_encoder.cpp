#include "audio/audio_stream_encoder.h"

#include <span>

namespace wendrel::audio {

AudioStreamEncoder::AudioStreamEncoder(int channels, bool microphone)
    : channels_(channels),
      context_(WNOpusEncoderCreate(static_cast<std::uint32_t>(channels), microphone ? microphoneBitrate : systemBitrate,
                                   microphone)) {
    if (context_) partial_.reserve(frames * channels_);
}

std::vector<Bytes> AudioStreamEncoder::encode(const AudioBuffer& buffer) {
    std::vector<Bytes> packets;
    if (!suitsOpus(buffer)) {
        reset();
        if (auto packet = AudioPacket::encode(buffer)) packets.push_back(std::move(*packet));
        return packets;
    }

    for (float sample : std::span(buffer.samples).first(buffer.frames() * channels_)) {
        partial_.push_back(sanitisedSample(sample));
        if (partial_.size() < frames * channels_) continue;
        if (auto packet = encodePartial()) packets.push_back(std::move(*packet));
        reset();
    }
    return packets;
}

bool AudioStreamEncoder::suitsOpus(const AudioBuffer& buffer) const {
    return context_ && buffer.sampleRate == opusSampleRate && buffer.channels == channels_ && buffer.frames() >= 1 &&
           buffer.frames() <= AudioPacket::maximumFrames;
}

std::optional<Bytes> AudioStreamEncoder::encodePartial() {
    const std::int32_t size = WNOpusEncode(context_.get(), partial_.data(), frames, encoded_.data(), maximumOpusBytes);
    if (size <= 0) return std::nullopt;

    Bytes packet;
    packet.reserve(headerSize + size);
    packet.push_back(static_cast<std::uint8_t>(opusFlag | channels_));
    appendUInt32(packet, opusSampleRate);
    appendUInt32(packet, frames);
    appendUInt32(packet, ++sequence_);
    append(packet, ByteView(encoded_).first(size));
    return packet;
}

}  // namespace wendrel::audio
