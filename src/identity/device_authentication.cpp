/*
 * Builds the challenge a device must answer, and the HMAC proofs that answer it. Both sides
 * compute proof() from the same key, challenge and subject, and verify() recomputes it to compare.
 */
#include "identity/device_authentication.h"

#include <fmt/format.h>

#include "base/crypto.h"
#include "wire/pairing.h"

namespace wendrel::identity {

DeviceChallenge DeviceChallenge::fresh(const Uuid& hostID) {
    constexpr std::size_t nonceSize = 32;
    return {randomBytes(nonceSize), hostID, wire::AppVersion::current(), wire::WireCompatibility::current()};
}

std::string DeviceAuthentication::deviceIdentity(const Uuid& id) {
    return "wendrel-device-v5:" + id.text();
}

Bytes DeviceAuthentication::random(std::size_t count) {
    return randomBytes(count);
}

Bytes DeviceAuthentication::enrollmentKey(std::string_view code, std::string_view password) {
    std::string material = wire::Pairing::normalize(code);
    // An empty password adds nothing, so the key is then the hash of the normalized code alone.
    if (!password.empty()) material.append("\nwendrel-password-v5\n").append(password);
    return sha256(asBytes(material));
}

Bytes DeviceAuthentication::proof(Step step, ByteView key, const DeviceChallenge& challenge, const Uuid& subject) {
    Bytes message =
        toBytes(fmt::format("wendrel-{}-v5\n{}\n{}\n", caseName(step), challenge.hostID.text(), subject.text()));
    // The nonce goes in as raw bytes after the text lines, which ties the proof to this one
    // challenge.
    append(message, challenge.nonce);
    return hmacSha256(key, message);
}

bool DeviceAuthentication::verify(ByteView offered, Step step, ByteView key, const DeviceChallenge& challenge,
                                  const Uuid& subject) {
    // Constant time, so the duration doesn't tell how many bytes matched.
    return constantTimeEqual(offered, proof(step, key, challenge, subject));
}

}  // namespace wendrel::identity
