#include "audio/audio_stream_decoder.h"

#include <algorithm>

#include "audio/opus_stream_packet.h"

namespace wendrel::audio {

std::vector<AudioBuffer> AudioStreamDecoder::decodeBatch(ByteView data) {
    std::vector<AudioBuffer> buffers;
    if (!data.empty() && data[0] <= 2) {
        reset();
        if (auto raw = AudioPacket::decode(data)) buffers.push_back(std::move(*raw));
        return buffers;
    }

    const auto packet = OpusStreamPacket::parse(data);
    if (!packet || WNOpusPacketFrames(packet->payload.data(), packet->payload.size()) != packet->frames) return {};
    if (packet->channels != channels_ || !context_) configure(packet->channels);

    const auto step = previousSequence_ ? static_cast<std::int32_t>(packet->sequence - *previousSequence_) : 1;
    if (step <= 0) return {};
    std::int32_t lost = step - 1;
    if (lost > maximumConcealed) {
        configure(packet->channels);
        lost = 0;
    }
    for (; lost >= 0; --lost) {
        auto buffer = decodeOpus(lost > 0 ? ByteView() : packet->payload, packet->frames);
        if (!buffer) {
            reset();
            return {};
        }
        buffers.push_back(std::move(*buffer));
    }
    previousSequence_ = packet->sequence;
    return buffers;
}

std::optional<AudioBuffer> AudioStreamDecoder::decode(ByteView data) {
    std::vector<AudioBuffer> buffers = decodeBatch(data);
    if (buffers.empty()) return std::nullopt;
    return std::move(buffers.back());
}

void AudioStreamDecoder::reset() {
    context_.reset();
    channels_ = 0;
    previousSequence_.reset();
}

void AudioStreamDecoder::configure(int channels) {
    reset();
    channels_ = channels;
    context_.reset(WNOpusDecoderCreate(channels));
}

std::optional<AudioBuffer> AudioStreamDecoder::decodeOpus(ByteView payload, int frames) {
    AudioBuffer buffer{opusSampleRate, channels_, std::vector<float>(frames * channels_)};
    if (WNOpusDecode(context_.get(), payload.data(), payload.size(), buffer.samples.data(), frames) != frames) {
        return std::nullopt;
    }
    std::ranges::transform(buffer.samples, buffer.samples.begin(), sanitisedSample);
    return buffer;
}

}  // namespace wendrel::audio
