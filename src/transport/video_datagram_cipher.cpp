/*
 * Turns a payload into a datagram of kind, counter and sealed bytes, and back. The counter makes
 * the nonce when sealing, and when opening it also drives the replay check. Opening runs the cheap
 * checks first, then decrypts, and only then records the counter, so that order must stay.
 */
#include "transport/video_datagram_cipher.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/text.h"
#include "wire/packet.h"

namespace wendrel::transport {
namespace {

using Kind = VideoDatagramCipher::Kind;

constexpr std::size_t headerBytes = datagramOverheadBytes - AesGcm::tagSize;
constexpr std::size_t secretBytes = 32;
constexpr std::size_t tokenCharacters = 64;

Bytes directionKey(ByteView secret, std::string_view token, bool fromHost) {
    if (secret.size() != secretBytes || characterCount(token) != tokenCharacters)
        throw wire::WireError::malformedPacket();
    const std::string_view label = fromHost ? "wendrel-video-v1-host" : "wendrel-video-v1-client";
    return hkdfSha256(secret, asBytes(token), asBytes(label), AesGcm::keySize);
}

std::array<std::uint8_t, AesGcm::nonceSize> nonce(std::uint64_t counter) {
    std::array<std::uint8_t, AesGcm::nonceSize> bytes{};
    // The counter fills the last eight bytes and the rest stay zero, so different counters give
    // different nonces.
    writeBigEndian(bytes, bytes.size() - sizeof counter, counter);
    return bytes;
}

bool wellFormed(Kind kind, std::size_t payloadBytes) {
    switch (kind) {
    case Kind::paddedNativeVideo: return payloadBytes >= videoHeaderBytes && payloadBytes <= maximumTrimmedBytes;
    case Kind::ready:
    case Kind::ping:
    case Kind::pong:
    case Kind::systemAudio:
    case Kind::microphone:
    case Kind::input:
    case Kind::inputAcknowledgement:
    case Kind::nativeVideo:
    case Kind::videoControl: return true;
    }
    // The kind is cast from a byte off the wire and may be no enumerator at all, such as 2 or 5;
    // those end here.
    return false;
}

}  // namespace

// The ends derive the same two keys with the roles swapped: the host's sending key is the client's
// receiving key.
VideoDatagramCipher::VideoDatagramCipher(ByteView secret, std::string_view token, bool host)
    : sendKey_(directionKey(secret, token, host)), receiveKey_(directionKey(secret, token, !host)) {}

std::optional<Bytes> VideoDatagramCipher::seal(Kind kind, ByteView payload) {
    // Refusing here keeps the counter from wrapping, which would use a nonce twice under one key.
    if (counter_ == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    if (payload.size() > maximumPayloadBytes || !wellFormed(kind, payload.size())) return std::nullopt;
    // Only a full-size packet is trimmed, because open restores to exactly that size. The changed
    // kind tells the receiver to do so.
    if (kind == Kind::nativeVideo && payload.size() == nativeShardBytes) {
        payload = payload.first(wireLength(payload));
        if (payload.size() < nativeShardBytes) kind = Kind::paddedNativeVideo;
    }

    Bytes datagram(payload.size() + datagramOverheadBytes);
    datagram[0] = static_cast<std::uint8_t>(kind);
    // Raised before use, so the first datagram carries 1, and 0 can mean an empty slot in seen_.
    writeBigEndian(datagram, 1, ++counter_);
    // The header travels in the clear but is authenticated with the payload: a changed kind or
    // counter makes opening fail.
    sendKey_.seal(nonce(counter_), ByteView(datagram).first(headerBytes), payload,
                  MutableByteView(datagram).subspan(headerBytes));
    return datagram;
}

std::optional<VideoDatagramCipher::Opened> VideoDatagramCipher::open(ByteView datagram, bool restoreNativePadding) {
    if (datagram.size() < datagramOverheadBytes || datagram.size() > maximumDatagramBytes) return std::nullopt;
    const auto kind = static_cast<Kind>(datagram[0]);
    const std::uint64_t counter = counterOf(datagram);
    if (!wellFormed(kind, datagram.size() - datagramOverheadBytes) || counter == 0 || replayed(counter))
        return std::nullopt;

    auto payload = receiveKey_.open(nonce(counter), datagram.first(headerBytes), datagram.subspan(headerBytes));
    if (!payload) return std::nullopt;
    // Not before decryption: a forged high counter would otherwise move the window past the
    // genuine datagrams.
    highest_ = std::max(highest_, counter);
    seen_[counter % replayWindow] = counter;

    if (kind != Kind::paddedNativeVideo || !restoreNativePadding) return Opened{kind, std::move(*payload)};
    payload->resize(nativeShardBytes);
    return Opened{Kind::nativeVideo, std::move(*payload)};
}

bool VideoDatagramCipher::replayed(std::uint64_t counter) const {
    // With a highest counter of 10,000, 1,808 is refused as too old, while 1,809 is judged by its
    // slot. So an accepted counter never overwrites a newer one in the slot they share.
    return seen_[counter % replayWindow] == counter || (counter <= highest_ && highest_ - counter >= replayWindow);
}

}  // namespace wendrel::transport
