// The only door to libopus: always 48 kHz, interleaved floats and a constant bitrate. Sizes count samples per
// channel. A null handle gives -1 (0 for the lookahead); other negative results are libopus's own.
#pragma once

#include <cstdint>
#include <memory>

struct OpusEncoder;
struct OpusDecoder;

namespace wendrel::audio {

inline constexpr std::uint32_t opusSampleRate = 48'000;

// Null unless there are 1 or 2 channels and the bitrate is 16,000 to 192,000 bit/s.
OpusEncoder* WNOpusEncoderCreate(std::uint32_t channels, std::uint32_t bitrate, std::int32_t voice);
void WNOpusEncoderDestroy(OpusEncoder* encoder);
// Gives the number of bytes written.
std::int32_t WNOpusEncode(OpusEncoder* encoder, const float* pcm, std::int32_t frames, std::uint8_t* output,
                          std::int32_t capacity);
std::int32_t WNOpusEncoderLookahead(OpusEncoder* encoder);
std::int32_t WNOpusEncoderSetFEC(OpusEncoder* encoder, std::int32_t lossPercent, std::int32_t enabled);

OpusDecoder* WNOpusDecoderCreate(std::uint32_t channels);
void WNOpusDecoderDestroy(OpusDecoder* decoder);
// Gives the number of frames decoded. A null packet of length 0 conceals `capacity` lost frames.
std::int32_t WNOpusDecode(OpusDecoder* decoder, const std::uint8_t* packet, std::int32_t length, float* pcm,
                          std::int32_t capacity);
// Recovers the packet before `packet` from the redundancy in it.
std::int32_t WNOpusDecodeFEC(OpusDecoder* decoder, const std::uint8_t* packet, std::int32_t length, float* pcm,
                             std::int32_t capacity);
std::int32_t WNOpusPacketFrames(const std::uint8_t* packet, std::int32_t length);

struct OpusDestroyer {
    void operator()(OpusEncoder* encoder) const { WNOpusEncoderDestroy(encoder); }
    void operator()(OpusDecoder* decoder) const { WNOpusDecoderDestroy(decoder); }
};
using OpusEncoderHandle = std::unique_ptr<OpusEncoder, OpusDestroyer>;
using OpusDecoderHandle = std::unique_ptr<OpusDecoder, OpusDestroyer>;

}  // namespace wendrel::audio
