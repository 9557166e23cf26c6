/*
 * Derives a pair's keys and ids from its credential, seals signals between the two roles and signs
 * the service's challenges. The derivations go through material(), where the pair's salt and a
 * label keep each purpose apart, or through pairID(), an HMAC of the same secret. Signing keys
 * include the role and so differ between the ends, whereas the signal key and the control offers
 * are the same on both. Errors in the input surface as WireError.
 */
#include "identity/direct_identity.h"

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/text.h"
#include "identity/device_authentication.h"
#include "wire/packet.h"
#include "wire/pairing.h"

namespace wendrel::identity {
namespace {

using Role = DirectIdentity::Role;
using wire::WireError;

constexpr std::string_view pairIDLabel = "wendrel-pair-v1/";
constexpr std::string_view signingLabelPrefix = "wendrel-sign-", signingLabelSuffix = "-v1";
constexpr std::string_view challengeLabel = "wendrel-pair-challenge-v1\n";
constexpr std::string_view signalKeyLabel = "wendrel-signal-key-v1", signalDataLabel = "wendrel-signal-v1\n";
constexpr std::string_view controlKeyLabelPrefix = "wendrel-control-v1-";
constexpr std::string_view registrationKeyLabel = "wendrel-registration-v1";

constexpr std::size_t keySize = 32;
constexpr std::size_t sealingOverhead = AesGcm::nonceSize + AesGcm::tagSize;

// Fixed ids that mark a pair made from a pairing code; enrollment() recognizes it by both
// together.
constexpr Uuid registrationHostID{};
constexpr Uuid registrationDeviceID{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};

std::string nameOf(Role role) {
    return role == Role::host ? "host" : "client";
}

// Ties a description to its epoch, its sender and its place in the sequence.
std::string associatedData(std::string_view epoch, Role sealer, std::uint64_t sequence) {
    // Sequences start at 1. Since sealing and opening both come through here, neither accepts 0 or
    // an epoch of the wrong length.
    if (sequence == 0 || characterCount(epoch) != DirectIdentity::epochLength) throw WireError::malformedPacket();
    return fmt::format("{}{}\n{}\n{}", signalDataLabel, epoch, nameOf(sealer), sequence);
}

}  // namespace

DirectIdentity DirectIdentity::registration(std::string_view code, std::string_view password, Role role) {
    constexpr std::size_t codeLength = 24, shortestPassword = 8, longestPassword = 128;
    const std::string digits = wire::Pairing::normalize(code);
    if (digits.size() != codeLength || password.size() < shortestPassword || password.size() > longestPassword) {
        throw WireError::malformedPacket();
    }
    // The code's hash is the key material and the password's hash is the salt, so both ends need
    // both texts. The output has secretSize bytes, which makes the credential valid for
    // authenticate().
    Bytes secret = hkdfSha256(DeviceAuthentication::enrollmentKey(digits, ""), sha256(asBytes(password)),
                              asBytes(registrationKeyLabel), DeviceCredential::secretSize);
    return {{registrationHostID, registrationDeviceID, std::move(secret)}, role};
}

std::string DirectIdentity::roleName() const {
    return nameOf(role_);
}

bool DirectIdentity::enrollment() const {
    return credential_.hostID == registrationHostID && credential_.id == registrationDeviceID;
}

std::string DirectIdentity::pairSalt() const {
    // Lower case throughout, so that the ids' letter case can't make the two ends derive different
    // keys.
    return lowerAscii(credential_.hostID.text() + "/" + credential_.id.text());
}

Bytes DirectIdentity::material(std::string_view info) const {
    return hkdfSha256(credential_.secret, asBytes(pairSalt()), asBytes(info), keySize);
}

std::string DirectIdentity::pairID() const {
    return hex(hmacSha256(credential_.secret, asBytes(std::string(pairIDLabel) + pairSalt())));
}

Bytes DirectIdentity::signingKey() const {
    // For the host the label reads "wendrel-sign-host-v1". The role in it gives each end its own
    // key from the shared secret.
    return material(fmt::format("{}{}{}", signingLabelPrefix, roleName(), signingLabelSuffix));
}

Bytes DirectIdentity::authenticate(std::string_view nonce) const {
    if (!credential_.valid()) throw WireError::malformedPacket();
    return signChallenge(signingKey(), fmt::format("{}{}\n{}\n", challengeLabel, pairID(), roleName()), nonce);
}

Bytes DirectIdentity::sealSignal(ByteView plain, std::string_view epoch, std::uint64_t sequence) const {
    if (plain.size() > maximumSignalSize) throw WireError::malformedPacket();
    const std::string associated = associatedData(epoch, role_, sequence);
    // The buffer starts as the nonce, is passed to the cipher as such, and then gets the sealed
    // data appended. openSignal splits it at the same place.
    Bytes sealed = randomBytes(AesGcm::nonceSize);
    append(sealed, AesGcm(material(signalKeyLabel)).seal(sealed, asBytes(associated), plain));
    return sealed;
}

Bytes DirectIdentity::openSignal(ByteView sealed, std::string_view epoch, std::uint64_t sequence) const {
    // The lower bound has to hold before the nonce is split off below; an empty plain text still
    // takes up the full overhead.
    if (sealed.size() < sealingOverhead || sealed.size() > maximumSignalSize + sealingOverhead) {
        throw WireError::malformedPacket();
    }
    // Uses the opposite role, so a signal reflected to its own sender fails to open.
    const std::string associated = associatedData(epoch, role_ == Role::host ? Role::client : Role::host, sequence);
    AesGcm cipher(material(signalKeyLabel));
    auto plain = cipher.open(sealed.first(AesGcm::nonceSize), asBytes(associated), sealed.subspan(AesGcm::nonceSize));
    if (!plain) throw WireError::malformedPacket();
    return std::move(*plain);
}

wire::MediaOffer DirectIdentity::controlOffer(std::string_view epoch, std::uint8_t stream) const {
    // The stream is formatted as a number, so stream 1 adds "1". No role goes in, which is why
    // both ends get the same token and key.
    return {.token = hex(sha256(asBytes(fmt::format("{}{}{}", pairID(), epoch, stream)))),
            .udpPort = 1,
            .key = material(fmt::format("{}{}-{}", controlKeyLabelPrefix, epoch, stream))};
}

DirectPairPublicKeys::DirectPairPublicKeys(const DeviceCredential& credential)
    : id(DirectIdentity(credential, Role::host).pairID()),
      host(ed25519PublicKey(DirectIdentity(credential, Role::host).signingKey())),
      client(ed25519PublicKey(DirectIdentity(credential, Role::client).signingKey())) {}

Bytes signChallenge(ByteView seed, std::string_view prefix, std::string_view nonce) {
    constexpr std::size_t nonceSize = 32;
    // Text that isn't base64 becomes an empty value and fails the same size check.
    if (fromBase64(nonce).value_or(Bytes()).size() != nonceSize) throw WireError::malformedPacket();
    // Signs the nonce's base64 text as received, not the decoded bytes.
    return ed25519Sign(seed, asBytes(std::string(prefix).append(nonce)));
}

}  // namespace wendrel::identity
