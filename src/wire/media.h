// The messages that set up and describe a session's picture and sound.
#pragma once

#include "base/bytes.h"
#include "base/fields.h"

namespace wendrel::wire {

WENDREL_NAMED_ENUM(VideoCodec, hevc, av1);
WENDREL_NAMED_ENUM(VideoPreference, hevc, av1);

inline constexpr const char* videoEngineName = "wendrel-video-v3";

// Where the session's datagrams go, and the secret that seals them.
struct MediaOffer {
    std::string token;
    std::uint16_t udpPort = 0;
    Bytes key;
    std::optional<bool> audioDatagram;
    std::optional<std::uint16_t> audioPort;
    std::optional<bool> microphoneDatagram;
    std::optional<bool> inputDatagram;
    std::optional<std::uint16_t> microphonePort;
    std::optional<std::uint16_t> inputPort;
    std::optional<bool> motionSnapshots;
    std::optional<bool> binaryInput;
    std::optional<std::string> videoEngine;
    WENDREL_FIELDS(token, udpPort, key, audioDatagram, audioPort, microphoneDatagram, inputDatagram, microphonePort,
                   inputPort, motionSnapshots, binaryInput, videoEngine)

    bool operator==(const MediaOffer&) const = default;
};

// What the client could reach of the offer.
struct MediaSelection {
    std::string transport;
    std::optional<bool> audioDatagram;
    std::optional<bool> microphoneDatagram;
    std::optional<bool> inputDatagram;
    WENDREL_FIELDS(transport, audioDatagram, microphoneDatagram, inputDatagram)
};

struct VideoFormat {
    // Each is one raw NAL unit, without length prefix or start code.
    Bytes sps;
    Bytes pps;
    std::optional<Bytes> vps;
    VideoCodec codec = VideoCodec::hevc;
    bool wideColor = false;
    bool fullRange = false;
    int bitDepth = 8;
    std::optional<std::string> colorPrimaries;
    std::optional<std::string> transferFunction;
    std::optional<std::string> yCbCrMatrix;
    WENDREL_FIELDS(sps, pps, vps, codec, wideColor, fullRange, bitDepth, colorPrimaries, transferFunction, yCbCrMatrix)

    bool operator==(const VideoFormat&) const = default;
};

struct MicrophoneDemand {
    bool active = false;
    WENDREL_FIELDS(active)
};

}  // namespace wendrel::wire
