/*
 * Loads or creates the host's Ed25519 seed and signs with it. The owner id is derived from the
 * public key, and authenticate() puts that id into the text it signs. The admission functions do
 * the same job for HTTP requests, with headers that carry the signed time and nonce.
 */
#include "identity/direct_host_identity.h"

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/text.h"
#include "identity/device_authentication.h"
#include "identity/direct_identity.h"

namespace wendrel::identity {
namespace {

constexpr std::string_view ownerChallengeLabel = "wendrel-owner-challenge-v1\n";
constexpr std::string_view admissionLabel = "wendrel-admission-v1\n";

}  // namespace

DirectHostIdentity DirectHostIdentity::load(const Uuid& host, const DeviceSecrets& secrets) {
    constexpr std::size_t seedSize = 32;
    constexpr int notStored = 1, damaged = 2;
    const std::string account = "direct-owner:" + host.text();
    // A store that can't be read throws here, so a new key is made only when the item is really
    // absent.
    if (std::optional<Bytes> stored = secrets.readChecked(account)) {
        if (stored->size() != seedSize) throw Error(platform::KeyStore::errorDomain, damaged);
        return DirectHostIdentity(std::move(*stored));
    }
    Bytes seed = DeviceAuthentication::random(seedSize);
    // Storing comes before use: an identity that couldn't be saved would have a different id at
    // the next launch.
    if (!secrets.insert(seed, account)) throw Error(platform::KeyStore::errorDomain, notStored);
    return DirectHostIdentity(std::move(seed));
}

Bytes DirectHostIdentity::publicKey() const {
    return ed25519PublicKey(privateKey_);
}

std::string DirectHostIdentity::id() const {
    return hex(sha256(publicKey()));
}

std::string DirectHostIdentity::authenticate(std::string_view nonce) const {
    return base64(signChallenge(privateKey_, fmt::format("{}{}\n", ownerChallengeLabel, id()), nonce));
}

Bytes DirectHTTPAdmission::message(std::string_view host, std::string_view path, std::string_view time,
                                   std::string_view nonce) {
    // The host is lowered because its letter case carries no meaning; the path is signed as it
    // stands.
    return toBytes(fmt::format("{}{}\n{}\n{}\n{}", admissionLabel, lowerAscii(host), path, time, nonce));
}

platform::HttpHeaders DirectHTTPAdmission::request(const Url& url, ByteView signingKey, Date now) {
    constexpr std::size_t nonceSize = 16;
    if (url.host.empty()) throw UrlError(UrlError::Code::badURL);
    const std::string time = std::to_string(static_cast<std::int64_t>(unixTime(now)));
    const std::string nonce = base64(randomBytes(nonceSize));
    // Time and nonce are sent as the very strings that were signed, so the receiver can rebuild
    // the message from them.
    return {{"X-Wendrel-Protocol", "1"},
            {"X-Wendrel-Time", time},
            {"X-Wendrel-Nonce", nonce},
            {"X-Wendrel-Proof", base64(ed25519Sign(signingKey, message(url.host, url.path, time, nonce)))}};
}

}  // namespace wendrel::identity
