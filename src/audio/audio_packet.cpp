#include "audio/audio_packet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace wendrel::audio {
namespace {

constexpr std::uint32_t lowestDecodedRate = 8'000;
constexpr std::uint32_t highestDecodedRate = 96'000;

bool fitsPacket(int channels, std::size_t frames) {
    return (channels == 1 || channels == 2) && frames >= 1 && frames <= AudioPacket::maximumFrames;
}

}  // namespace

float sanitisedSample(float sample) {
    return std::isfinite(sample) ? std::clamp(sample, -1.0F, 1.0F) : 0.0F;
}

std::optional<Bytes> AudioPacket::encode(const AudioBuffer& buffer) {
    const double rate = buffer.sampleRate;
    const bool wholeRate = rate >= 1 && rate <= std::numeric_limits<std::uint32_t>::max() && rate == std::floor(rate);
    if (!wholeRate || !fitsPacket(buffer.channels, buffer.frames())) return std::nullopt;

    const ByteView samples(reinterpret_cast<const std::uint8_t*>(buffer.samples.data()),
                           buffer.frames() * buffer.channels * sizeof(float));
    Bytes packet;
    packet.reserve(headerSize + samples.size());
    packet.push_back(static_cast<std::uint8_t>(buffer.channels));
    appendUInt32(packet, static_cast<std::uint32_t>(rate));
    appendUInt32(packet, static_cast<std::uint32_t>(buffer.frames()));
    append(packet, samples);
    return packet;
}

std::optional<AudioBuffer> AudioPacket::decode(ByteView packet) {
    ByteReader reader(packet);
    const int channels = reader.uint8();
    const std::uint32_t rate = reader.uint32();
    const std::size_t frames = reader.uint32();
    if (!fitsPacket(channels, frames) || rate < lowestDecodedRate || rate > highestDecodedRate) return std::nullopt;
    const ByteView samples = reader.take(frames * channels * sizeof(float));
    if (!reader.finished()) return std::nullopt;

    AudioBuffer buffer{static_cast<double>(rate), channels, std::vector<float>(frames * channels)};
    std::memcpy(buffer.samples.data(), samples.data(), samples.size());
    std::ranges::transform(buffer.samples, buffer.samples.begin(), sanitisedSample);
    return buffer;
}

}  // namespace wendrel::audio
