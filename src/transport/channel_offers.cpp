#include "transport/channel_offers.h"

#include "base/crypto.h"

namespace wendrel::transport {
namespace {

using wire::MediaOffer;

std::optional<MediaOffer> scopedOffer(const MediaOffer& session, std::optional<bool> offered,
                                      std::optional<std::uint16_t> port, const std::string& scope) {
    if (offered != true || port.value_or(0) == 0) return std::nullopt;
    const std::string label = "wendrel-" + scope + "-datagram-v1";
    return MediaOffer{.token = session.token,
                      .udpPort = *port,
                      .key = hkdfSha256(session.key, asBytes(session.token), asBytes(label), AesGcm::keySize)};
}

}  // namespace

std::optional<MediaOffer> audioOffer(const MediaOffer& session) {
    return scopedOffer(session, session.audioDatagram, session.audioPort, "audio");
}

std::optional<MediaOffer> microphoneOffer(const MediaOffer& session) {
    return scopedOffer(session, session.microphoneDatagram, session.microphonePort, "microphone");
}

std::optional<MediaOffer> inputOffer(const MediaOffer& session) {
    auto offer = scopedOffer(session, session.inputDatagram, session.inputPort, "input");
    if (offer) offer->binaryInput = session.binaryInput;
    return offer;
}

}  // namespace wendrel::transport
