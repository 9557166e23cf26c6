#include "audio/opus_stream_packet.h"

#include "audio/audio_stream_encoder.h"

namespace wendrel::audio {

using Format = AudioStreamEncoder;

bool OpusStreamPacket::resembles(ByteView packet) {
    return packet.size() > Format::headerSize && packet.size() <= Format::headerSize + Format::maximumOpusBytes &&
           (packet[0] == (Format::opusFlag | 1) || packet[0] == (Format::opusFlag | 2));
}

std::optional<OpusStreamPacket> OpusStreamPacket::parse(ByteView packet) {
    if (!resembles(packet)) return std::nullopt;
    ByteReader reader(packet);
    const int channels = reader.uint8() & ~Format::opusFlag;
    const std::uint32_t rate = reader.uint32();
    const std::uint32_t frames = reader.uint32();
    if (rate != opusSampleRate || (frames != Format::frames && frames != Format::frames / 2)) return std::nullopt;
    return OpusStreamPacket{channels, static_cast<int>(frames), reader.uint32(), reader.takeRest()};
}

}  // namespace wendrel::audio
