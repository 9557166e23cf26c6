// What travels on the path of a direct link: "WC" and a stream number, or "WN" and a channel number, then the body.
#pragma once

#include <array>

#include "identity/direct_identity.h"
#include "transport/video_datagram_cipher.h"

namespace wendrel::direct {

struct LinkDatagram {
    enum class Kind : std::uint8_t { control = 'C', media = 'N' };

    // Streams 0 to 2 carry control connections; the last one carries only the goodbye.
    static constexpr std::uint8_t goodbyeStream = 3;
    static constexpr std::string_view goodbye = "close";
    // Video, system audio, microphone and input.
    static constexpr std::uint8_t firstChannel = 1, lastChannel = 4;

    Kind kind;
    std::uint8_t number;
    ByteView body;

    // Only valid ones.
    static std::optional<LinkDatagram> parse(ByteView bytes);
    bool valid() const;
    Bytes encode() const;
};

// Seals and opens the control streams of one end of one link. Each stream of each epoch has keys of its own, and
// its counters start at zero: an end must never seal for the same epoch twice.
class StreamCiphers {
public:
    StreamCiphers(const identity::DirectIdentity& identity, std::string_view epoch);

    // The whole datagram.
    std::optional<Bytes> seal(std::uint8_t stream, ByteView plain);
    // Nothing for one that is forged, replayed or of another kind.
    std::optional<Bytes> open(const LinkDatagram& datagram);

private:
    std::vector<transport::VideoDatagramCipher> ciphers_;
};

}  // namespace wendrel::direct
