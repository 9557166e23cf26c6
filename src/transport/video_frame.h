// One encoded picture on its way from an encoder to the network.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "transport/video_packet.h"
#include "wire/media.h"

namespace wendrel::transport {

struct VideoFrame {
    static constexpr std::size_t maximumEncodedBytes = maximumSampleBytes;

    std::uint64_t sequence = 0;  // from 1; a packet carries 32 bits of it
    bool keyframe = false;
    Bytes bytes;                                // HEVC NAL units behind 32-bit lengths, or AV1 OBUs with sizes
    std::optional<std::uint32_t> timestamp{};   // 90 kHz
    std::optional<wire::VideoFormat> format{};  // on every HEVC keyframe, and on no other frame
    wire::VideoCodec codec = wire::VideoCodec::hevc;
    std::uint64_t captureID = 0;
    double assemblyMS = 0;   // at a receiver
    double readyWaitMS = 0;  // at a receiver
    std::optional<double> encodingMS{};
};

}  // namespace wendrel::transport
