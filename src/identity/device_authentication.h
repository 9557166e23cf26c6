// The keys, proofs and messages by which a device registers and later shows that it is itself.
#pragma once

#include "identity/device_credential.h"
#include "wire/version.h"

namespace wendrel::identity {

struct DeviceChallenge {
    Bytes nonce;
    Uuid hostID;
    std::string applicationVersion;
    wire::WireCompatibility wireCompatibility;
    WENDREL_FIELDS(nonce, hostID, applicationVersion, wireCompatibility)

    static DeviceChallenge fresh(const Uuid& hostID);
};

struct DeviceAuthenticate {
    Uuid id;
    Bytes proof;
    std::optional<std::string> name;
    std::optional<std::string> model;
    std::optional<std::string> accountGrant;
    WENDREL_FIELDS(id, proof, name, model, accountGrant)
};

struct DeviceEnroll {
    Uuid clientID;
    std::string name;
    std::string model;
    Bytes proof;
    std::optional<std::string> accountGrant;
    WENDREL_FIELDS(clientID, name, model, proof, accountGrant)
};

struct DeviceConfirm {
    Uuid id;
    Bytes proof;
    WENDREL_FIELDS(id, proof)
};

namespace DeviceAuthentication {

// The identities under which the listener knows its keys.
std::string deviceIdentity(const Uuid& id);
inline constexpr const char* enrollmentIdentity = "wendrel-enrollment-v5";
inline constexpr const char* closedIdentity = "wendrel-closed-v5";

Bytes random(std::size_t count);
Bytes enrollmentKey(std::string_view code, std::string_view password);

// Each step has a label of its own, so that a proof for one is worthless for another.
WENDREL_NAMED_ENUM(Step, authenticate, enroll, confirm);

Bytes proof(Step step, ByteView key, const DeviceChallenge& challenge, const Uuid& subject);
bool verify(ByteView offered, Step step, ByteView key, const DeviceChallenge& challenge, const Uuid& subject);

}  // namespace DeviceAuthentication

}  // namespace wendrel::identity
