#include "direct/link_datagram.h"

namespace wendrel::direct {
namespace {

constexpr std::uint8_t tag = 'W';
constexpr std::size_t headerSize = 3;
constexpr auto sealedKind = transport::VideoDatagramCipher::Kind::input;

}  // namespace

std::optional<LinkDatagram> LinkDatagram::parse(ByteView bytes) {
    if (bytes.size() < headerSize || bytes[0] != tag) return std::nullopt;
    const LinkDatagram datagram{Kind{bytes[1]}, bytes[2], bytes.subspan(headerSize)};
    return datagram.valid() ? std::optional(datagram) : std::nullopt;
}

bool LinkDatagram::valid() const {
    if (body.empty()) return false;
    if (kind == Kind::control) return number <= goodbyeStream;
    return kind == Kind::media && number >= firstChannel && number <= lastChannel;
}

Bytes LinkDatagram::encode() const {
    Bytes bytes;
    bytes.reserve(headerSize + body.size());
    append(bytes, std::array{tag, static_cast<std::uint8_t>(kind), number});
    append(bytes, body);
    return bytes;
}

StreamCiphers::StreamCiphers(const identity::DirectIdentity& identity, std::string_view epoch) {
    for (std::uint8_t stream = 0; stream <= LinkDatagram::goodbyeStream; ++stream) {
        const wire::MediaOffer offer = identity.controlOffer(epoch, stream);
        ciphers_.emplace_back(offer.key, offer.token, identity.role() == identity::DirectIdentity::Role::host);
    }
}

std::optional<Bytes> StreamCiphers::seal(std::uint8_t stream, ByteView plain) {
    const std::optional<Bytes> sealed = ciphers_.at(stream).seal(sealedKind, plain);
    if (!sealed) return std::nullopt;
    return LinkDatagram{LinkDatagram::Kind::control, stream, *sealed}.encode();
}

std::optional<Bytes> StreamCiphers::open(const LinkDatagram& datagram) {
    // Looked at first, so that a datagram of another kind leaves no mark in the replay window.
    if (datagram.body.front() != static_cast<std::uint8_t>(sealedKind)) return std::nullopt;
    auto opened = ciphers_.at(datagram.number).open(datagram.body, false);
    if (!opened) return std::nullopt;
    return std::move(opened->payload);
}

}  // namespace wendrel::direct
