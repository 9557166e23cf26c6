// The header of an Opus stream packet from the client, checked and taken apart.
#pragma once

#include <optional>

#include "base/bytes.h"

namespace wendrel::audio {

struct OpusStreamPacket {
    int channels;
    int frames;
    std::uint32_t sequence;
    ByteView payload;

    // Judges by the length and the first byte alone.
    static bool resembles(ByteView packet);
    // The result points into the packet.
    static std::optional<OpusStreamPacket> parse(ByteView packet);
};

}  // namespace wendrel::audio
