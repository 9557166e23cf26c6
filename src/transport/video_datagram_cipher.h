// Seals and opens the datagrams of one end of one media channel. Each direction has a key of its own, and the
// datagram's counter is its nonce: so a cipher cannot be copied, and is used on one queue.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "transport/video_packet.h"

namespace wendrel::transport {

class VideoDatagramCipher {
public:
    enum class Kind : std::uint8_t {
        ready = 1,
        ping = 3,
        pong = 4,
        systemAudio = 6,
        microphone = 7,
        input = 8,
        inputAcknowledgement = 9,
        nativeVideo = 13,
        paddedNativeVideo = 14,
        videoControl = 15,
    };
    struct Opened {
        Kind kind;
        Bytes payload;
    };

    static constexpr std::size_t nativeShardBytes = videoPacketBytes;
    static constexpr std::size_t maximumPayloadBytes = 1150;

    // Throws WireError unless the secret has 32 bytes and the token 64 characters.
    VideoDatagramCipher(ByteView secret, std::string_view token, bool host);
    VideoDatagramCipher(VideoDatagramCipher&&) = default;
    VideoDatagramCipher& operator=(VideoDatagramCipher&&) = default;

    // Nothing when the payload is too long. A video packet loses its zero tail, when that is worth it.
    std::optional<Bytes> seal(Kind kind, ByteView payload);
    // Nothing for a datagram that is malformed, forged or replayed; such a one changes no state.
    std::optional<Opened> open(ByteView datagram, bool restoreNativePadding = true);

    // The number that its sender gave a sealed datagram.
    static std::uint64_t counterOf(ByteView datagram) { return readUInt64(datagram, 1); }

private:
    static constexpr std::uint64_t replayWindow = 8192;

    bool replayed(std::uint64_t counter) const;

    AesGcm sendKey_;
    AesGcm receiveKey_;
    std::uint64_t counter_ = 0;
    std::uint64_t highest_ = 0;
    std::vector<std::uint64_t> seen_ = std::vector<std::uint64_t>(replayWindow);
};

}  // namespace wendrel::transport
