#include "audio/native_opus.h"

#include <opus.h>

namespace wendrel::audio {
namespace {

constexpr std::uint32_t minimumBitrate = 16'000;
constexpr std::uint32_t maximumBitrate = 192'000;
constexpr std::int32_t complexity = 5;
constexpr std::int32_t refused = -1;

bool isMonoOrStereo(std::uint32_t channels) {
    return channels == 1 || channels == 2;
}

}  // namespace

OpusEncoder* WNOpusEncoderCreate(std::uint32_t channels, std::uint32_t bitrate, std::int32_t voice) {
    if (!isMonoOrStereo(channels) || bitrate < minimumBitrate || bitrate > maximumBitrate) return nullptr;

    const int application = voice != 0 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_RESTRICTED_LOWDELAY;
    int error = OPUS_OK;
    OpusEncoderHandle encoder(opus_encoder_create(opusSampleRate, static_cast<int>(channels), application, &error));
    const bool configured = encoder && error == OPUS_OK &&
                            opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bitrate)) == OPUS_OK &&
                            opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(complexity)) == OPUS_OK &&
                            opus_encoder_ctl(encoder.get(), OPUS_SET_VBR(0)) == OPUS_OK &&
                            opus_encoder_ctl(encoder.get(), OPUS_SET_DTX(0)) == OPUS_OK;
    return configured ? encoder.release() : nullptr;
}

void WNOpusEncoderDestroy(OpusEncoder* encoder) {
    if (encoder) opus_encoder_destroy(encoder);
}

std::int32_t WNOpusEncode(OpusEncoder* encoder, const float* pcm, std::int32_t frames, std::uint8_t* output,
                          std::int32_t capacity) {
    return encoder ? opus_encode_float(encoder, pcm, frames, output, capacity) : refused;
}

std::int32_t WNOpusEncoderLookahead(OpusEncoder* encoder) {
    opus_int32 frames = 0;
    return encoder && opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&frames)) == OPUS_OK ? frames : 0;
}

std::int32_t WNOpusEncoderSetFEC(OpusEncoder* encoder, std::int32_t lossPercent, std::int32_t enabled) {
    if (!encoder || lossPercent < 0 || lossPercent > 100) return refused;
    const int result = opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(lossPercent));
    return result == OPUS_OK ? opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(enabled != 0 ? 1 : 0)) : result;
}

OpusDecoder* WNOpusDecoderCreate(std::uint32_t channels) {
    if (!isMonoOrStereo(channels)) return nullptr;
    return opus_decoder_create(opusSampleRate, static_cast<int>(channels), nullptr);
}

void WNOpusDecoderDestroy(OpusDecoder* decoder) {
    if (decoder) opus_decoder_destroy(decoder);
}

std::int32_t WNOpusDecode(OpusDecoder* decoder, const std::uint8_t* packet, std::int32_t length, float* pcm,
                          std::int32_t capacity) {
    return decoder ? opus_decode_float(decoder, packet, length, pcm, capacity, 0) : refused;
}

std::int32_t WNOpusDecodeFEC(OpusDecoder* decoder, const std::uint8_t* packet, std::int32_t length, float* pcm,
                             std::int32_t capacity) {
    return decoder ? opus_decode_float(decoder, packet, length, pcm, capacity, 1) : refused;
}

std::int32_t WNOpusPacketFrames(const std::uint8_t* packet, std::int32_t length) {
    return packet && length > 0 ? opus_packet_get_nb_samples(packet, length, opusSampleRate) : refused;
}

}  // namespace wendrel::audio
