// The sizes of a video packet and of the datagram around it. docs/protocol/media.md has the layouts.
#pragma once

#include <cstddef>

#include "base/bytes.h"

namespace wendrel::transport {

inline constexpr std::size_t maximumSampleBytes = 8'000'000;
inline constexpr std::size_t videoHeaderBytes = 26;
inline constexpr std::size_t videoShardBytes = 1088;
inline constexpr std::size_t videoPacketBytes = videoHeaderBytes + videoShardBytes;

inline constexpr std::size_t datagramOverheadBytes = 25;  // kind, counter and tag
inline constexpr std::size_t videoDatagramBytes = videoPacketBytes + datagramOverheadBytes;
inline constexpr std::size_t maximumDatagramBytes = 1200;

// A packet travels without its zero tail when that saves at least 64 bytes.
inline constexpr std::size_t maximumTrimmedBytes = videoPacketBytes - 64;

// How much of a whole packet is sent.
inline std::size_t wireLength(ByteView packet) {
    std::size_t length = videoPacketBytes;
    while (length > videoHeaderBytes && packet[length - 1] == 0) --length;
    return length > maximumTrimmedBytes ? videoPacketBytes : length;
}

}  // namespace wendrel::transport
