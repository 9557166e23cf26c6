// The frames of a control connection: a kind byte, the payload's length as 32 bits, and the payload.
#pragma once

#include "base/bytes.h"
#include "base/error.h"

namespace wendrel::wire {

namespace WendrelPorts {
inline constexpr std::uint16_t control = 49499;
inline constexpr std::uint16_t video = 49500;
inline constexpr std::uint16_t audio = 49501;
inline constexpr std::uint16_t microphone = 49502;
inline constexpr std::uint16_t input = 49503;
}  // namespace WendrelPorts

enum class PacketKind : std::uint8_t {
    hello = 1,
    videoFormat = 2,
    reserved = 3,
    input = 4,
    systemAudio = 5,
    microphone = 6,
    status = 7,
    releaseInput = 8,
    keepAlive = 9,
    previewInfo = 10,
    wallpaper = 11,
    previewEnd = 12,
    cursor = 14,
    mediaReady = 15,
    videoResync = 16,
    videoStatistics = 17,
    sessionMenu = 18,
    sessionMenuState = 19,
    sessionEnd = 20,
    deviceChallenge = 21,
    deviceAuthenticate = 22,
    deviceEnroll = 23,
    deviceGrant = 24,
    deviceConfirm = 25,
    deviceAuthenticated = 26,
    microphoneDemand = 27,
    fileShareInfo = 28,
    fileRequest = 29,
    fileResponse = 30,
    fileReady = 31,
    clipboard = 32,
};

// Any refused or malformed input.
struct WireError : Error {
    static WireError malformedPacket() { return {}; }
    WireError() : Error("WireError", 0) {}
};

struct Packet {
    PacketKind kind;
    Bytes payload;

    bool operator==(const Packet&) const = default;
};

// Cuts a byte stream into packets. It holds only bytes that have arrived, whatever a header promises.
class PacketParser {
public:
    static constexpr std::size_t headerSize = 5;
    static constexpr std::size_t maximumPayload = 8'388'608;

    static Bytes frame(PacketKind kind, ByteView payload);

    // The packets that these bytes complete. Throws WireError, after which the stream cannot be continued.
    std::vector<Packet> feed(ByteView bytes);

private:
    Bytes header_;
    Bytes payload_;
};

}  // namespace wendrel::wire
