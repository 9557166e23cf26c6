// Everything that a direct link needs, derived from the secret that a host and a device already share. Both ends
// reach the same values without exchanging a key, and the service between them learns only the public ones.
#pragma once

#include "identity/device_credential.h"
#include "wire/media.h"

namespace wendrel::identity {

class DirectIdentity {
public:
    enum class Role { host, client };

    static constexpr std::size_t epochLength = 64;
    static constexpr std::size_t maximumSignalSize = 16'384;

    DirectIdentity(DeviceCredential credential, Role role) : credential_(std::move(credential)), role_(role) {}
    // The pair that anyone who knows an open pairing code and its password belongs to. Throws WireError.
    static DirectIdentity registration(std::string_view code, std::string_view password, Role role);

    const DeviceCredential& credential() const { return credential_; }
    Role role() const { return role_; }
    std::string roleName() const;
    bool enrollment() const;
    std::string pairID() const;
    // The seed of this role's Ed25519 key.
    Bytes signingKey() const;

    // These three throw WireError for input that they refuse.
    Bytes authenticate(std::string_view nonce) const;
    Bytes sealSignal(ByteView plain, std::string_view epoch, std::uint64_t sequence) const;
    // Opens only what the other role sealed.
    Bytes openSignal(ByteView sealed, std::string_view epoch, std::uint64_t sequence) const;

    // The key and token of one control stream's cipher.
    wire::MediaOffer controlOffer(std::string_view epoch, std::uint8_t stream) const;

private:
    Bytes material(std::string_view info) const;
    std::string pairSalt() const;

    DeviceCredential credential_;
    Role role_;
};

// What the service is told of a pair.
struct DirectPairPublicKeys {
    std::string id;
    Bytes host;
    Bytes client;
    WENDREL_FIELDS(id, host, client)

    DirectPairPublicKeys() = default;
    explicit DirectPairPublicKeys(const DeviceCredential& credential);

    bool operator==(const DirectPairPublicKeys&) const = default;
};

// Signs `prefix` and the nonce of one of the service's challenges. Throws WireError unless the nonce is 32 bytes in
// base64, so that the service cannot have a text of its own choice signed.
Bytes signChallenge(ByteView seed, std::string_view prefix, std::string_view nonce);

}  // namespace wendrel::identity
